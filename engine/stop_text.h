#pragma once

// Why a run stops, and the text its stop message shows.
enum class Stop { ListFailed, SourceMissing, DestinationMissing, DamagedPack, UserAbort, Cancelled };
const char* StopText(Stop stop);

// The closing message: something was written, or everything was already up to date.
const char* ClosingText(bool anythingWritten);
