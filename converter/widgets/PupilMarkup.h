#pragma once
// Stored question and variant texts as a pupil's browser shows them, in
// HTML for Qt's rich text. The browser client passes an allow-list only:
// b, i, u, sup and sub without attributes, br, pictures from /images/
// (the server turns "[img]name[/img]" into such pictures), and tables
// (table, tr, td, th; only rowspan/colspan kept, as small numbers); every other tag
// shows as the text it is, entities are decoded, and the two characters
// "\n" of a stored line break break the line. The same rules here, so that
// the preview shows what the pupil will see.
#include <QString>

namespace lumora::converter {

// Pictures come out as <img src="/images/name"> with name as in the
// "[img]" tag (the server adds its own extension to the converted file).
QString PupilHtml(const QString& stored);

// The name of the picture an address of PupilHtml's pictures names, or
// empty when the address is no such picture.
QString PupilPictureName(const QString& src);

}  // namespace lumora::converter
