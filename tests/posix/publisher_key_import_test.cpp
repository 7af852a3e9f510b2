// scripts/release refuses a publisher key that libcrypto does not import: a point off the curve
// is one, although its form is right.
#include <gtest/gtest.h>

#include "engine/publisher_key.h"
#include "platform/crypto.h"
#include "tests/support/signed_set.h"

namespace {

TEST(PublisherKeyImport, APointOffTheCurveIsRefused) {
    uint8_t point[64];
    ASSERT_TRUE(P256PointFromSubjectPublicKeyInfo(kKeyA, point));
    EXPECT_TRUE(CanImportP256PublicKey(point));
    point[63] ^= 1;
    EXPECT_FALSE(CanImportP256PublicKey(point));
    std::string offCurve = kKeyA;
    offCurve.back() ^= 1;
    EXPECT_FALSE(IsUsablePublisherKey(offCurve));
}

}  // namespace
