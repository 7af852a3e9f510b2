#pragma once
#include "engine/stop_text.h"
#include <string>

struct DigestFile;

// The product an update set is made for: the game's registry key below SOFTWARE,
// "Quillfen\トヴァルーン", in code page 932 as "UpDate.sum" carries it on every system. make
// writes it unless told another; Update.exe takes it unless scripts/release --product built
// another into it.
extern const char kDefaultProduct[];

// The product of this program: kDefaultProduct, or another set once before any run (the
// program's resource, patchkit's --product).
extern std::string g_strProduct;

// The product of a program from its resource IDR_PRODUCT (scripts/release --product): without
// the resource the game's own; a resource that is empty or cannot be read names no product at
// all (a zero byte, which no "UpDate.sum" holds), so the program then takes no set of format 2
// rather than any.
std::string ProductOfResource(bool present, const std::string& bytes);

// Whether the program takes an update set with this "UpDate.sum": a set of format 2 names its
// product, which must be the program's; format 1 names none and guards nothing, so a program
// with the publisher's key takes it from no one: a set signed before would bring any install
// back to its own version.
enum class SumFit { Taken, FormatWithoutProduct, OtherProduct };
SumFit FitOfSum(const DigestFile& sum, bool keyed);

// The stop text of a set made for another product: kOtherProductText (engine/stop_text.h).
