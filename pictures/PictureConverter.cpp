/*
 * Turns pictures into JPEG files, and metafiles into PNG bytes, drawing every conversion on one
 * long-lived worker thread. Each public call checks what it can, wraps the work in a job and
 * blocks in ConverterThread::run until the worker has run it, so locals captured by reference stay
 * alive. When the process has no application, the worker first makes an offscreen QGuiApplication.
 * Metafiles are recognised by header fields, sized from their frame or bounds, turned into SVG by
 * emf2svg and painted by QSvgRenderer. Anything else goes to QImageReader, and both kinds are
 * flattened onto white RGB32.
 */
#include "pictures/PictureConverter.h"

#include <emf2svg.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumora::pictures {

namespace {

// Every fixed-offset header read below stays inside this many bytes, so checking this length first
// keeps them in range.
constexpr std::size_t kEmfHeaderMinSize = 88;
constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr int kMaxSide = 8000;
constexpr std::int64_t kMaxPixels = 32LL * 1024 * 1024;
// Files over 64 MiB are refused before any byte is read.
constexpr std::uintmax_t kMaxFileSize = 64ULL * 1024 * 1024;

// Reads four bytes at offset as little-endian, last byte into the high end: bytes 01 00 00 00 give
// 1. The caller must make sure offset+4 fits.
std::uint32_t u32(std::string_view bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

// The same bits read as signed, for header coordinates that may be negative.
std::int32_t i32(std::string_view bytes, std::size_t offset) { return static_cast<std::int32_t>(u32(bytes, offset)); }

// Limits are 8000 pixels a side and 32 Mi pixels in all: 8000×4000 (32,000,000) passes, while
// 8000×8000 (64,000,000) fails.
bool sensibleSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// The queue of the one thread that draws. Never destroyed: the thread and
// any application it made live as long as the process.
class ConverterThread {
 public:
  static ConverterThread& instance() {
    static ConverterThread* thread = new ConverterThread;
    return *thread;
  }

  // A job from the worker itself runs at once, since queueing it there would wait on a queue only
  // that thread empties.
  bool run(const std::function<bool()>& job) {
    if (std::this_thread::get_id() == worker_.get_id()) return job();
    std::packaged_task<bool()> task(job);
    std::future<bool> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    // The caller blocks here until the worker has run the job, so references the job captured stay
    // valid throughout.
    return done.get();
  }

 private:
  // The thread is detached, so nothing waits for it at exit.
  ConverterThread() : worker_([this] { loop(); }) { worker_.detach(); }

  void loop() {
    if (QCoreApplication::instance() == nullptr) {
      // Fonts for the text in pictures need a GUI application; the offscreen
      // platform needs no display.
      static int argc = 3;
      // argc 3 counts the entries before the terminating null; the arrays are static because they
      // must outlive the application.
      static char name[] = "kvxServer";
      static char option[] = "-platform";
      static char platform[] = "offscreen";
      static char* argv[] = {name, option, platform, nullptr};
      application_ = new QGuiApplication(argc, argv);
    }
    for (;;) {
      std::packaged_task<bool()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups, and the lock is released before the job
        // runs so other callers can queue meanwhile.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<bool()>> queue_;
  QGuiApplication* application_ = nullptr;
  std::thread worker_;
};

// The size is checked before opening, so a missing file or one over the limit fails without
// reading. A read stopped by anything other than end of file also fails.
bool readFile(const std::string& path, std::string& bytes, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read " + path;
    return false;
  }
  if (size > kMaxFileSize) {
    error = "picture too large: " + path;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// The metafile drawn from its vectors at outWidth x outHeight pixels, or at
// its own size when they are 0.
bool renderEmf(const std::string& bytes, QImage& image, std::string& error, int outWidth = 0, int outHeight = 0) {
  int width = 0;
  int height = 0;
  // The size comes from the header first, so a metafile of meaningless or oversized dimensions
  // never reaches emf2svg.
  if (!EmfPictureSize(bytes, width, height)) {
    error = "metafile without a sensible size";
    return false;
  }
  // emf2svg takes a writable buffer.
  std::string contents = bytes;
  char* svg = nullptr;
  std::size_t svgLength = 0;
  generatorOptions options{};
  options.nameSpace = nullptr;
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  // The header size becomes the SVG's size; the drawing is scaled to the output size later.
  options.imgWidth = width;
  options.imgHeight = height;
  const int ok = emf2svg(contents.data(), contents.size(), &svg, &svgLength, &options);
  const QByteArray document = svg != nullptr ? QByteArray(svg, static_cast<qsizetype>(svgLength)) : QByteArray();
  std::free(svg);
  // A zero return or empty output counts as failure, and the buffer emf2svg allocated has already
  // been freed either way.
  if (ok == 0 || document.isEmpty()) {
    error = "metafile cannot be read";
    return false;
  }
  QSvgRenderer renderer(document);
  if (!renderer.isValid()) {
    error = "metafile drawing cannot be read";
    return false;
  }
  // Both sizes must be positive to override; a single 0 keeps the header's width and height.
  if (outWidth > 0 && outHeight > 0) {
    width = outWidth;
    height = outHeight;
  }
  // The white fill covers whatever the SVG leaves undrawn, since RGB32 has no alpha.
  image = QImage(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  renderer.render(&painter, QRectF(0, 0, width, height));
  painter.end();
  return true;
}

bool readBitmap(const std::string& bytes, QImage& image, std::string& error) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The size comes from the header before decoding, so a huge image fails without its pixels being
  // allocated. When the header gives no size, the read goes ahead.
  const QSize size = reader.size();
  if (size.isValid() && !sensibleSize(size.width(), size.height())) {
    error = "picture too large";
    return false;
  }
  QImage read = reader.read();
  if (read.isNull()) {
    error = "not a picture: " + reader.errorString().toStdString();
    return false;
  }
  // JPEG has no transparency: what is transparent shows the white page.
  image = QImage(read.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, read);
  painter.end();
  return true;
}

bool convert(const std::string& source, const std::string& target, std::string& error) {
  std::string bytes;
  if (!readFile(source, bytes, error)) return false;
  QImage image;
  // Anything not recognised as EMF, unknown data included, goes to the bitmap reader, whose
  // failure then reports it.
  const bool drawn = DetectPictureKind(bytes) == PictureKind::Emf ? renderEmf(bytes, image, error)
                                                                   : readBitmap(bytes, image, error);
  if (!drawn) return false;
  // Writing to target.part and then renaming means target is never left half-written; the part
  // file is removed when either step fails.
  const std::string part = target + ".part";
  std::error_code ec;
  if (!image.save(QString::fromStdString(part), "JPEG")) {
    std::filesystem::remove(part, ec);
    error = "cannot write " + target;
    return false;
  }
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    error = "cannot write " + target;
    return false;
  }
  return true;
}

}  // namespace

PictureKind DetectPictureKind(std::string_view bytes) {
  // A buffer shorter than 88 bytes is never EMF. Otherwise the first record's type must be 1 and
  // the signature must sit at offset 40.
  if (bytes.size() >= kEmfHeaderMinSize && u32(bytes, 0) == kEmrHeader && u32(bytes, 40) == kEmfSignature)
    return PictureKind::Emf;
  return PictureKind::Bitmap;
}

bool EmfPictureSize(std::string_view bytes, int& width, int& height) {
  if (DetectPictureKind(bytes) != PictureKind::Emf) return false;
  // rclFrame in hundredths of a millimetre, as the metafile's own size.
  const std::int64_t frameW = std::int64_t{i32(bytes, 32)} - i32(bytes, 24);
  const std::int64_t frameH = std::int64_t{i32(bytes, 36)} - i32(bytes, 28);
  // A frame 21000 wide is 210 mm: 21000·96/2540 ≈ 793.7, which rounds to 794 pixels at 96 dpi.
  std::int64_t w = std::llround(static_cast<double>(frameW) * 96.0 / 2540.0);
  std::int64_t h = std::llround(static_cast<double>(frameH) * 96.0 / 2540.0);
  if (w <= 0 || h <= 0) {
    // rclBounds in device pixels, both edges included.
    w = std::int64_t{i32(bytes, 16)} - i32(bytes, 8) + 1;
    h = std::int64_t{i32(bytes, 20)} - i32(bytes, 12) + 1;
  }
  // Whichever measure was used must pass sensibleSize, or no size is given.
  if (!sensibleSize(w, h)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool RenderMetafileToPng(const std::string& bytes, int width, int height, std::string& png, std::string& error) {
  // Outputs are cleared first, so a failure leaves them empty.
  error.clear();
  png.clear();
  if (DetectPictureKind(bytes) != PictureKind::Emf) {
    error = "not a metafile";
    return false;
  }
  // Checked before queueing, so a refused size costs no trip to the worker.
  if (!sensibleSize(width, height)) {
    error = "picture too large";
    return false;
  }
  std::string message;
  std::string out;
  // message and out are captured by reference; run returns only after the job has finished, so
  // both are filled before they are read.
  const bool ok = ConverterThread::instance().run([&] {
    try {
      QImage image;
      if (!renderEmf(bytes, image, message, width, height)) return false;
      QByteArray data;
      QBuffer buffer(&data);
      buffer.open(QIODevice::WriteOnly);
      if (!image.save(&buffer, "PNG")) {
        message = "cannot write PNG";
        return false;
      }
      out.assign(data.constData(), static_cast<std::size_t>(data.size()));
      return true;
    } catch (const std::exception& e) {
      message = e.what();
      return false;
    }
  });
  error = message;
  if (ok) png = std::move(out);
  return ok;
}

bool ConvertPictureToJpeg(const std::string& source, const std::string& target, std::string& error) {
  error.clear();
  std::string message;
  const bool ok = ConverterThread::instance().run([&] {
    try {
      // Reading, decoding and writing all happen on the worker thread.
      return convert(source, target, message);
    } catch (const std::exception& e) {
      message = e.what();
      return false;
    }
  });
  error = message;
  return ok;
}

}  // namespace lumora::pictures
