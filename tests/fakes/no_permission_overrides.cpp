// Runs its arguments without root's overrides of file permissions, so that
// a directory's mode stops the program as it stops any other user. Under
// another user it only runs them.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  if (::geteuid() == 0) {
    // A program that root starts gets the bounding set's capabilities:
    // what leaves the set is gone for good.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return 125;
  }
  ::execv(argv[1], argv + 1);
  return 126;
}
