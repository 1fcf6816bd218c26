#include <gtest/gtest.h>

#include "ui/felt.hpp"

namespace ostrel::ui::felt {
namespace {

TEST(Felt, SameBytesEveryRun) { EXPECT_EQ(texels(), texels()); }

}  // namespace
}  // namespace ostrel::ui::felt
