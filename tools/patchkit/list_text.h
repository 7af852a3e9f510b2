#pragma once
#include <string>

struct ListPiece;

// How the tool explains pieces and names of a list.

// Why the reader drops a piece whose letter or fields do not make an entry.
std::string DropReason(const ListPiece& piece);
// The piece as the console shows it, without its line end.
std::string ShownPiece(const ListPiece& piece);
// The first count fields, quoted.
std::string FieldsShown(const ListPiece& piece, int count);
// A name with bytes above 0x7F that form valid UTF-8: what a list saved as UTF-8 holds.
bool LooksLikeUtf8(const std::string& name);
// The path up to its last separator (code page 932: a second byte 0x5C is no separator), or
// empty.
std::string ParentFolder(const std::string& path);
