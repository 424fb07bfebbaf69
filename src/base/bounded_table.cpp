/*
 * Decides whether a bounded table takes a new entry, and writes the WARN record for a put that has
 * a count to say.
 */
#include "base/bounded_table.hpp"

#include "base/log.hpp"

namespace tessild {

Admission admission(const TableBound& bound, const TableLoad& load, std::size_t bytes) {
  if (bytes > bound.entry_bytes || bytes > bound.bytes || bound.entries == 0)
    return Admission::Refuse;
  if (load.entries == 0) return Admission::Admit;
  // Bytes are compared with the room left, since a sum could overflow; this needs load.bytes to
  // stay within bound.bytes. With a bound of 100 and 80 held, 30 > 20 evicts.
  if (load.entries >= bound.entries || bytes > bound.bytes - load.bytes)
    return Admission::EvictOldest;
  return Admission::Admit;
}

void TablePut::warn(std::string_view target, std::string_view table,
                    const TableBound& bound) const {
  if (to_say == 0) return;
  if (!kept) {
    log::warn(target, std::string(kTableRefusedMessage),
              {{"table", table},
               {"bytes", bytes},
               {"limit_bytes", bound.entry_bytes},
               {"refused", to_say}});
    return;
  }
  log::warn(target, std::string(kTableDroppedMessage),
            {{"table", table},
             {"dropped", to_say},
             {"limit_entries", bound.entries},
             {"limit_bytes", bound.bytes}});
}

}  // namespace tessild
