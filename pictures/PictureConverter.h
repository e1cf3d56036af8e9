#pragma once
// Question pictures for the browser: every picture of an installed base
// becomes a JPEG. An Enhanced Metafile is drawn at its own size onto a white
// bitmap; a file that is really a bitmap (newer bases carry PNG, JPEG, GIF
// or BMP under the ".emf" name) is converted from what it is, found by its
// content.
//
// Qt needs a QGuiApplication for fonts when it draws the text of a
// picture. All conversions therefore run on one dedicated thread, started on
// first use: when the process has no Qt application yet (the headless
// server, tests), that thread creates a QGuiApplication on the offscreen
// platform and keeps it for the life of the process. A windowed program
// creates its QApplication before serving starts; the thread then draws
// onto QImage only, which Qt allows outside the GUI thread. Conversions are
// queued, so they never run at the same time.
#include <string>
#include <string_view>

namespace lumora::pictures {

enum class PictureKind { Emf, Bitmap };

// Emf when the bytes start with an EMF header record, Bitmap otherwise (the
// reader then decides whether it is one).
PictureKind DetectPictureKind(std::string_view bytes);

// The size the metafile declares, in pixels at 96 per inch: its frame
// (hundredths of a millimetre), or its bounds when the frame is empty.
// False when the bytes hold no EMF header or the size is not sensible.
bool EmfPictureSize(std::string_view bytes, int& width, int& height);

// Converts the picture in source into a JPEG file target (written under a
// temporary name and renamed into place). False with error set when the
// picture cannot be read or the file cannot be written. Safe to call from
// any thread; blocks until the converter thread has done it.
bool ConvertPictureToJpeg(const std::string& source, const std::string& target, std::string& error);

// The metafile in bytes drawn from its vectors at width x height pixels
// onto white, as PNG bytes in png: a picture shown at half that size stays
// sharp on a dense screen. Same thread rules as ConvertPictureToJpeg.
bool RenderMetafileToPng(const std::string& bytes, int width, int height, std::string& png, std::string& error);

}  // namespace lumora::pictures
