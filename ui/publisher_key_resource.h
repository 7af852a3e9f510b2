#pragma once
#include <windows.h>

// Takes the publisher's public key from the program's resource IDR_PUBLISHER_KEY (put there by
// scripts/release --publisher-key) into g_strPublisherKey; a program without it stays unkeyed.
void LoadPublisherKey(HINSTANCE instance);
