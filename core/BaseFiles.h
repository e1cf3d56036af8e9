#pragma once
// Moving whole bases around: packing a base file with its pictures,
// unpacking a container, removing working and installed folders.
#include <string>

// Removes a folder tree; toRecycleBin moves it to the user's trash instead.
bool DeleteFolder(const std::string& path, bool toRecycleBin);
// Unpacks the container's first file into toPath; path receives its full
// path.
bool UnpackFirst(const std::string& fileName, const std::string& toPath, std::string& path);
// Packs sourceFile with the picture folder beside it into destFile.
bool PackBase(const std::string& sourceFile, const std::string& destFile);
