/*
 * Follows one LinkBacklog with a bound of 100 bytes through filling, making room, overshooting and
 * ending, asking the same room handle along the way.
 */
#include "runtime/backlog.hpp"

#include <gtest/gtest.h>

namespace tessild::runtime {
namespace {

TEST(LinkBacklog, FullFromTheBoundUntilRoomIsMadeOrTheTransportEnds) {
  LinkBacklog backlog(100);
  auto room = backlog.room();
  backlog.charge(60);
  EXPECT_FALSE(backlog.full());
  backlog.charge(39);
  EXPECT_FALSE(backlog.full());
  backlog.charge(1);
  EXPECT_TRUE(backlog.full());
  EXPECT_FALSE(room.check());
  EXPECT_EQ(backlog.held_messages(), 3u);
  backlog.discharge(1);
  EXPECT_FALSE(backlog.full());
  EXPECT_TRUE(room.check());
  backlog.charge(500);  // one message past the bound is taken all the same
  EXPECT_TRUE(backlog.full());
  // Ending lifts the limit without emptying the count: 99 and 500 bytes are still held.
  backlog.end();
  EXPECT_FALSE(backlog.full());
  EXPECT_TRUE(room.check());
  EXPECT_EQ(backlog.held_bytes(), 599u);
}

}  // namespace
}  // namespace tessild::runtime
