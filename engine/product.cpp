/*
 * Judges an update set by the product its digest file names, compared byte for byte with
 * g_strProduct.
 */
#include "engine/product.h"

#include "engine/digest_file.h"

// "Quillfen\トヴァルーン" in code page 932, whatever the compiler's execution character set.
const char kDefaultProduct[] = "Quillfen\\\x83\x67\x83\x94\x83\x40\x83\x8B\x81\x5B\x83\x93";

std::string g_strProduct = kDefaultProduct;


std::string ProductOfResource(bool present, const std::string& bytes) {
    if (!present) return kDefaultProduct;
    // The length is given because a string made from the literal alone would end at its zero byte
    // and be empty.
    return bytes.empty() ? std::string("\0", 1) : bytes;
}

SumFit FitOfSum(const DigestFile& sum, bool keyed) {
    if (sum.version < 2) return keyed ? SumFit::FormatWithoutProduct : SumFit::Taken;
    return sum.product == g_strProduct ? SumFit::Taken : SumFit::OtherProduct;
}
