#pragma once
#include <windows.h>

// Takes the product this program applies update sets of from the program's resource
// IDR_PRODUCT (put there by scripts/release --product) into g_strProduct; a program without it
// keeps the game's own (engine/product.h).
void LoadProduct(HINSTANCE instance);
