// Pictures for the browser: an Enhanced Metafile made here record by record,
// a bitmap under the ".emf" name, pictures that cannot be read, and the
// installation of a base with pictures through HTTP.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtils.h"
#include "pictures/PictureConverter.h"
#include "tests/server/install_fixture.h"

namespace fs = std::filesystem;
using namespace lumora::pictures;
using namespace lumora::test;

namespace {

// The converter thread makes the process's Qt application; it must come
// before any Qt object of the tests.
class StartConverter : public ::testing::Environment {
 public:
  // The source path does not exist, so the conversion fails and the error is ignored; the call is
  // made only for its side effect of bringing up the converter before any test builds a QImage or
  // QPainter.
  void SetUp() override {
    std::string error;
    ConvertPictureToJpeg("/nonexistent/picture.emf", "/nonexistent/picture.jpg", error);
  }
};
// AddGlobalTestEnvironment takes ownership of the environment and is called during static
// initialization, so gtest runs its SetUp once before the first test; the returned pointer is kept
// only so that the call happens.
[[maybe_unused]] const auto* const kStart = ::testing::AddGlobalTestEnvironment(new StartConverter);

// Appends v as four little-endian bytes, lowest first; for example, 0x10000 becomes 00 00 01 00,
// which is the byte order EMF fields use.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The two-byte little-endian form, used only for the header's 16-bit handle count and reserved
// field.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Edges of the filled rectangle, written in the order left, top, right, bottom as signed 32-bit
// values.
struct Rect {
  std::int32_t left, top, right, bottom;
};

// A metafile of width x height pixels (at 96 per inch) showing one filled
// rectangle: EMR_HEADER, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT,
// EMR_RECTANGLE, EMR_EOF. colorRef is 0x00BBGGRR.
std::string makeEmf(int width, int height, Rect box, std::uint32_t colorRef, bool withFrame = true) {
  // Records are built before the header because the header must state the total byte count, which
  // depends on their length.
  std::string records;
  // EMR_CREATEBRUSHINDIRECT: handle 1, solid brush.
  put32(records, 39);
  // Six 4-byte fields: type, size, handle, style, colour and hatch.
  put32(records, 24);
  put32(records, 1);
  put32(records, 0);  // BS_SOLID
  put32(records, colorRef);
  put32(records, 0);
  // EMR_SELECTOBJECT handle 1.
  put32(records, 37);
  // Three 4-byte fields: type, size and the handle to select.
  put32(records, 12);
  put32(records, 1);
  // EMR_RECTANGLE.
  put32(records, 43);
  // Type, size and the four edges: 6 × 4 = 24 bytes.
  put32(records, 24);
  for (std::int32_t v : {box.left, box.top, box.right, box.bottom}) put32(records, static_cast<std::uint32_t>(v));
  // EMR_EOF: no palette.
  put32(records, 14);
  // Record size 20, no palette entries, palette offset 16, and a last field that repeats the
  // record size 20.
  put32(records, 20);
  put32(records, 0);
  put32(records, 16);
  put32(records, 20);

  std::string header;
  // The header is a fixed 88 bytes; the four records add 24 + 12 + 24 + 20 = 80, so total is 168.
  const std::uint32_t total = 88 + static_cast<std::uint32_t>(records.size());
  put32(header, 1);   // EMR_HEADER
  put32(header, 88);  // record size
  // Bounds are inclusive, so a 100-pixel width is written as 0..99; EmfPictureSize adds the 1 back
  // when the frame is empty.
  for (std::int32_t v : {0, 0, width - 1, height - 1}) put32(header, static_cast<std::uint32_t>(v));  // rclBounds
  // Converts pixels to hundredths of a millimetre at 2540 per inch and 96 px per inch, with +48
  // rounding to nearest; for 100 px, (254000 + 48) / 96 = 2646.
  const auto hundredths = [](int px) { return static_cast<std::uint32_t>((px * 2540 + 48) / 96); };
  put32(header, 0);
  put32(header, 0);
  // Without a frame all four frame fields stay 0, which is the case in which the size must come
  // from rclBounds.
  put32(header, withFrame ? hundredths(width) : 0);  // rclFrame, 0.01 mm
  put32(header, withFrame ? hundredths(height) : 0);
  put32(header, 0x464D4520);  // " EMF"
  put32(header, 0x10000);     // version
  put32(header, total);
  // Header, brush, select, rectangle and EOF make five records.
  put32(header, 5);  // records
  put16(header, 2);  // handles, entry 0 included
  put16(header, 0);
  put32(header, 0);  // no description
  put32(header, 0);
  put32(header, 0);  // no palette
  put32(header, 1024);  // szlDevice
  put32(header, 768);
  put32(header, 270);  // szlMillimeters
  put32(header, 203);
  // The header must come first; its total field equals the size of the returned string.
  return header + records;
}

// Returns a 40×30 PNG whose left half (x 0–19) is opaque blue and whose right half is fully
// transparent, so converters can be checked for turning transparency into white.
std::string pngWithTransparency() {
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.fillRect(0, 0, 20, 30, QColor(0, 0, 255));
  // Ends painting before the image is encoded, so the blue fill is in the saved bytes.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A tolerance under 40 per channel absorbs JPEG compression error and antialiasing while still
// telling red, blue, white and black apart.
bool near(QColor c, int r, int g, int b) {
  return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

// True only when the file can be read and starts with the JPEG signature; rfind with position 0
// can match only a prefix.
bool isJpeg(const fs::path& p) {
  std::string bytes;
  return lumora::ReadWholeFile(p.string(), bytes) && bytes.rfind("\xFF\xD8\xFF", 0) == 0;
}

class PicturesTest : public ::testing::Test {
 protected:
  // Writes the bytes under the test's root and returns the full path; the unreadable-pictures loop
  // writes each case under the same name.
  fs::path write(const std::string& name, const std::string& bytes) {
    root.writeFile(name, bytes);
    return root.path() / name;
  }
  TempRoot root;
};

TEST_F(PicturesTest, MetafileIsDrawnAtItsOwnSizeOnWhite) {
  // colorRef 0x000000FF is red in the 0x00BBGGRR order; the box covers x 20..80 and y 10..40 of a
  // 100×50 picture.
  const fs::path emf = write("pic.emf", makeEmf(100, 50, {20, 10, 80, 40}, 0x000000FF));
  const fs::path jpg = root.path() / "pic.emf.jpg";
  std::string error;
  ASSERT_TRUE(ConvertPictureToJpeg(emf.string(), jpg.string(), error)) << error;
  ASSERT_TRUE(isJpeg(jpg));
  const QImage out(QString::fromStdString(jpg.string()));
  // The frame of 2646×1323 hundredths of a millimetre maps back to 100×50 pixels.
  ASSERT_EQ(out.size(), QSize(100, 50));
  // The centre (50,25) lies inside the box, so it must be red.
  EXPECT_TRUE(near(out.pixelColor(50, 25), 255, 0, 0)) << out.pixelColor(50, 25).name().toStdString();
  // (3,3) is outside the box and must be white, not black or transparent.
  EXPECT_TRUE(near(out.pixelColor(3, 3), 255, 255, 255)) << out.pixelColor(3, 3).name().toStdString();
  EXPECT_TRUE(near(out.pixelColor(95, 45), 255, 255, 255));
  // Success must not leave the temporary ".part" file behind.
  EXPECT_FALSE(fs::exists(jpg.string() + ".part"));
}

// A formula is drawn from its vectors at twice the size the text shows it;
// the drawing keeps its proportions and its place in the picture.
TEST(MetafileToPng, DrawnAtTheAskedSizeFromItsVectors) {
  const std::string emf = makeEmf(100, 50, {20, 10, 80, 40}, 0x000000FF);
  std::string png;
  std::string error;
  // Twice the picture's own 100×50 size.
  ASSERT_TRUE(RenderMetafileToPng(emf, 200, 100, png, error)) << error;
  const QImage out = QImage::fromData(QByteArray::fromStdString(png), "PNG");
  ASSERT_EQ(out.size(), QSize(200, 100));
  EXPECT_TRUE(near(out.pixelColor(100, 50), 255, 0, 0));
  // At double scale the box spans x 40..160 and y 20..80, so x = 30 is outside it and x = 50 is
  // inside it.
  EXPECT_TRUE(near(out.pixelColor(30, 50), 255, 255, 255)) << "the box starts at 40 px, not at 20";
  EXPECT_TRUE(near(out.pixelColor(50, 50), 255, 0, 0));

  struct Bad {
    std::string bytes;
    int width, height;
  };
  // The three inputs are a PNG that is no metafile, a zero width and a 9000×9000 request, and the
  // test expects each one to be refused.
  for (const Bad& bad : {Bad{pngWithTransparency(), 80, 60}, Bad{emf, 0, 10}, Bad{emf, 9000, 9000}}) {
    EXPECT_FALSE(RenderMetafileToPng(bad.bytes, bad.width, bad.height, png, error)) << bad.width;
    EXPECT_FALSE(error.empty());
    // png still holds the bytes of the earlier success, so this checks that a failure clears the
    // output.
    EXPECT_TRUE(png.empty());
  }
}

TEST_F(PicturesTest, BitmapUnderTheMetafileNameIsConvertedFromWhatItIs) {
  // PNG bytes under an ".emf" name; the converter must go by the content, not the extension.
  const fs::path png = write("photo.emf", pngWithTransparency());
  const fs::path jpg = root.path() / "photo.emf.jpg";
  std::string error;
  ASSERT_TRUE(ConvertPictureToJpeg(png.string(), jpg.string(), error)) << error;
  ASSERT_TRUE(isJpeg(jpg));
  const QImage out(QString::fromStdString(jpg.string()));
  // The size comes from the PNG itself, 40×30.
  ASSERT_EQ(out.size(), QSize(40, 30));
  EXPECT_TRUE(near(out.pixelColor(5, 15), 0, 0, 255));
  // (35,15) is in the transparent right half; (5,15) is in the blue left half.
  EXPECT_TRUE(near(out.pixelColor(35, 15), 255, 255, 255)) << "transparent parts are white, not black";
}

TEST_F(PicturesTest, UnreadablePicturesFailAndWriteNothing) {
  std::string truncated = makeEmf(100, 50, {0, 0, 10, 10}, 0);
  // 100 bytes keeps the 88-byte header and cuts the 24-byte brush record after 12 bytes.
  truncated.resize(100);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", "this is no picture at all"},
      {"empty", ""},
      {"truncated png", pngWithTransparency().substr(0, 30)},
      {"huge metafile", makeEmf(100000, 100000, {0, 0, 10, 10}, 0)},
      {"truncated metafile", truncated},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Every case reuses the same names, so the checks below also catch output left by an earlier
    // case.
    const fs::path source = write("bad.emf", bytes);
    const fs::path jpg = root.path() / "bad.emf.jpg";
    std::string error;
    EXPECT_FALSE(ConvertPictureToJpeg(source.string(), jpg.string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_FALSE(fs::exists(jpg.string() + ".part"));
  }
  std::string error;
  // A source file that does not exist must also fail.
  EXPECT_FALSE(ConvertPictureToJpeg((root.path() / "missing.emf").string(), (root.path() / "m.jpg").string(), error));
}

TEST(PictureSize, FromFrameOrBounds) {
  int w = 0, h = 0;
  ASSERT_TRUE(EmfPictureSize(makeEmf(100, 50, {0, 0, 1, 1}, 0), w, h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  // With no frame, the inclusive bounds 0..63 and 0..31 give 64×32.
  ASSERT_TRUE(EmfPictureSize(makeEmf(64, 32, {0, 0, 1, 1}, 0, false), w, h)) << "bounds when the frame is empty";
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  // The test expects a 9000-pixel width to be rejected.
  EXPECT_FALSE(EmfPictureSize(makeEmf(9000, 10, {0, 0, 1, 1}, 0), w, h));
  // 60 bytes cuts off the 88-byte header partway through.
  EXPECT_FALSE(EmfPictureSize(makeEmf(100, 50, {0, 0, 1, 1}, 0).substr(0, 60), w, h));
  EXPECT_EQ(DetectPictureKind(makeEmf(10, 10, {0, 0, 1, 1}, 0)), PictureKind::Emf);
  EXPECT_EQ(DetectPictureKind(pngWithTransparency()), PictureKind::Bitmap);
}

TEST_F(PicturesTest, ConversionsFromManyThreadsAllSucceed) {
  const fs::path emf = write("p.emf", makeEmf(60, 40, {5, 5, 30, 30}, 0x0000FF00));
  std::vector<std::thread> threads;
  // Uses int rather than bool because std::vector<bool> packs its elements into shared bits, and
  // concurrent writes to different elements would then race.
  std::vector<int> ok(6, 0);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      std::string error;
      ok[static_cast<std::size_t>(i)] = ConvertPictureToJpeg(
          emf.string(), (root.path() / ("p" + std::to_string(i) + ".jpg")).string(), error);
    });
  // Every thread is joined before ok is read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ok[static_cast<std::size_t>(i)], 1);
    EXPECT_TRUE(isJpeg(root.path() / ("p" + std::to_string(i) + ".jpg")));
  }
}

TEST(PicturesInstall, BaseWithPicturesThroughHttp) {
  InstallServer s;
  // Install runs this converter on every picture of the base.
  s.ctx().convertPicture = ConvertPictureToJpeg;
  const std::string drawing = "0cc175b9c0f1b6a831c399e269772661.emf";
  const std::string photo = "92eb5ffee6ae2fec3ad71c777531578f.emf";
  const std::string broken = "4a8a08f09d37b73795649038408b5f33.emf";
  auto base = pictureBase({drawing, photo, broken});
  // The whole install is expected to answer "OK" even though the third picture cannot be read.
  ASSERT_EQ(s.installBase(*base, {{drawing, makeEmf(80, 40, {10, 10, 70, 30}, 0x00FF0000)},
                                  {photo, pngWithTransparency()},
                                  {broken, "not a picture"}})
                .body,
            "OK");
  EXPECT_TRUE(isJpeg(s.images() / (drawing + ".jpg")));
  EXPECT_TRUE(isJpeg(s.images() / (photo + ".jpg")));
  // The unreadable picture produces no JPEG, and the lines below expect the install to go on
  // anyway.
  EXPECT_FALSE(fs::exists(s.images() / (broken + ".jpg")));
  const QImage out(QString::fromStdString((s.images() / (drawing + ".jpg")).string()));
  EXPECT_EQ(out.size(), QSize(80, 40));
  // colorRef 0x00FF0000 is blue in the 0x00BBGGRR order, and (40,20) is inside the box 10..70 ×
  // 10..30 of the 80×40 picture.
  EXPECT_TRUE(near(out.pixelColor(40, 20), 0, 0, 255));

  bool logged = false;
  // The scan passes if any log line mentions the broken picture's name.
  for (const auto& line : s.log()) logged = logged || line.find(broken) != std::string::npos;
  EXPECT_TRUE(logged) << "the unreadable picture is logged";
  EXPECT_EQ(countRows(s.db(), "bases"), 1) << "and the base still installs";

  // The browser fetches the converted picture by its address.
  const auto r = s.get("/images/" + drawing + ".jpg");
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  // The served body must start with the JPEG signature.
  EXPECT_EQ(r.body.rfind("\xFF\xD8\xFF", 0), 0u);
}

}  // namespace
