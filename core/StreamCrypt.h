#pragma once
// Scrambling of whole files with a random pad stored at their head
// (A, B, A*B pad bytes, then the payload XOR the pad). Not a cipher: the pad
// is in the file; it only keeps base documents from being read or edited.
#include <iosfwd>
#include <string>
#include <string_view>

// Scrambles source into destination (emptied first). Errors throw.
bool EncryptStream(std::string_view source, std::string& destination);
bool EncryptStream(std::istream& source, std::ostream& destination);
// Unscrambles source; false when it is too short for its header and pad.
// Every payload byte but the file's last is used.
bool DecryptStream(std::string_view source, std::string& destination);
bool DecryptStream(std::istream& source, std::string& destination);
// Creates or empties fileName and scrambles source into it. Errors throw.
void EncryptToFile(std::string_view source, const std::string& fileName);
