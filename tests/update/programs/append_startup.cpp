// Appends the startup record to the update log under this process's own
// time zone and home, for the tests that need a real local time.
#include "update/update_log.hpp"

int main() {
  tessild::update::append_update_log(tessild::update::UpdateLogEvent::startup());
  return 0;
}
