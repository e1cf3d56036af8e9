#pragma once
// multipart/form-data bodies for file uploads (uploadfile.cmd): one part per
// file, each under its form field with a file name and a content type.
#include <string>
#include <vector>

namespace lumora::protocol {

struct FilePart {
  std::string field = "file";  // form field name
  std::string fileName;        // sent in the part header; '"' and line breaks are dropped
  std::string contentType = "application/octet-stream";
  std::string bytes;
};

struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string body;
};

// The boundary is drawn at random and drawn again while it occurs in any
// part's bytes, so that no file can end its own part early.
MultipartBody BuildMultipart(const std::vector<FilePart>& parts);

}  // namespace lumora::protocol
