#pragma once
#include <string>

// What a publisher's key (DER, as engine/publisher_key.h reads it) means for an update set:
// whether the set's Update.exe carries that key (its resource IDR_PUBLISHER_KEY, put there by
// scripts/release --publisher-key), and whether the set's "UpDate.sig" verifies over its
// "UpDate.sum" with it, as Update.exe checks it. folder: the update set, as JoinPath takes it
// ("" for the current folder).
constexpr char kUpdaterProgramName[] = "Update.exe";

enum class ProgramKey {
    Carried,      // the very key
    Unkeyed,      // no key: the program checks no signature
    Other,        // another key that works: the program takes only sets signed with that one
    Unusable,     // a resource that is no key it can use: it refuses every set
    NoProgram,    // no Update.exe in the set
    NotAProgram,  // Update.exe is no Windows program that can be read
};
ProgramKey ProgramKeyOf(const std::string& folder, const std::string& keyDer);
// The same of the program at path, which exists.
ProgramKey KeyOfProgram(const std::string& path, const std::string& keyDer);

enum class SetSignature { Verifies, DoesNotVerify, NoSignature, NoSum };
SetSignature SignatureOf(const std::string& folder, const std::string& keyDer);

// The console's words for each, and a short word for --json.
struct Wording {
    const char* word;
    const char* text;
};
Wording WordsFor(ProgramKey key);
Wording WordsFor(SetSignature signature);
