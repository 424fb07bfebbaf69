// Runs its arguments without root's overrides of file permissions, so that
// a directory's mode stops the program as it stops any other user. Under
// another user it only runs them.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  if (::geteuid() == 0) {
    constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // A program that root starts gets the bounding set's capabilities and
    // the inheritable ones (which some container runtimes fill): what leaves
    // both is gone for good.
    for (int cap : kOverrides)
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return 125;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return 125;
    for (int cap : kOverrides) data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
    if (::syscall(SYS_capset, &header, data) != 0) return 125;
  }
  ::execv(argv[1], argv + 1);
  return 126;
}
