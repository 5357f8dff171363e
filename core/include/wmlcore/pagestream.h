#pragma once
// Pages and editor text in chunks of any size, for wmlconv: a page far larger than
// memory converts through buffers of a fixed size into exactly the bytes that Save
// writes, or that loading puts into the editor, of the whole page at once.
//
// A converter is a small state fed chunks and told when its input ends; each chunk
// is cut into slices that pass through the core's conversions one after the other,
// and what each slice becomes goes to a sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"

namespace wml {

// The form of the text side: the editor's Windows-1251, or UTF-8 for terminals.
enum class TextForm { Cp1251, Utf8 };

// Gathers the pieces a converter gives (a few KiB each) into writes of up to
// `capacity` bytes to `out`, which would otherwise cost a system call a piece.
class SinkBuffer {
public:
  explicit SinkBuffer(Sink out, std::size_t capacity = std::size_t{1} << 20);
  SinkBuffer(const SinkBuffer&) = delete;
  SinkBuffer& operator=(const SinkBuffer&) = delete;

  // The sink to give the converter; it writes into this buffer.
  Sink sink();
  // Passes on what is gathered; call it once the conversion has ended well.
  void flush();

private:
  void put(std::string_view bytes);

  Sink out_;
  std::string gathered_;
  std::size_t capacity_;
};

// Editor text holds no zero byte: one in a text to be stored, at `offset` of it.
struct ZeroByteError : std::runtime_error {
  explicit ZeroByteError(std::size_t at);
  std::size_t offset;
};

// The room a stage of a converter writes a slice into, as large as the largest
// slice so far needs: a small page never takes the room of a large one.
class StageRoom {
public:
  // At least `size` bytes, unzeroed; what was there may be lost.
  char* at_least(std::size_t size);

private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

class ChunkConverter {
public:
  virtual ~ChunkConverter() = default;
  // Converts `chunk` and gives what it makes to `sink`; `last` says the input ends
  // with it. A slice with a fault in it gives nothing.
  virtual void convert(std::string_view chunk, bool last, const Sink& sink) = 0;
  // The input has ended before its end: nothing after this point is to be read.
  virtual bool ended() const { return false; }
};

// Editor text to the page Save writes of it: the text as the editor would hold it
// (from UTF-8 when so given, line breaks CR LF), its letters written as references.
// A zero byte raises ZeroByteError and invalid UTF-8 Utf8Error; of two faults, the
// first in the text is named.
class TextToPage final : public ChunkConverter {
public:
  explicit TextToPage(TextForm form);
  void convert(std::string_view chunk, bool last, const Sink& sink) override;

private:
  void convert_slice(std::string_view slice, bool last, const Sink& sink);
  TextForm form_;
  Utf8ToCp1251 utf8_;
  TextToWap page_form_;
  std::size_t offset_ = 0;  // of the next slice in the text
  std::size_t room_ = 0;    // the largest slice the buffers below hold
  std::unique_ptr<char[]> decoded_, page_;
};

// A page file to the text loading puts into the editor: up to the page's first zero
// byte, references to letters, line breaks CR LF (then UTF-8 when so given).
class PageToText final : public ChunkConverter {
public:
  explicit PageToText(TextForm form);
  void convert(std::string_view chunk, bool last, const Sink& sink) override;
  bool ended() const override { return ended_; }  // at the first zero byte

private:
  void convert_slice(std::string_view slice, bool last, const Sink& sink);
  TextForm form_;
  WapToAnsi letters_;
  CrLfBreaks breaks_;
  bool ended_ = false;
  StageRoom letters_out_, broken_, utf8_out_;
};

// A file read a chunk at a time. Every failure raises IoError.
class InputFile {
public:
  // As loading opens a page: read-only, a plain file (not a folder, pipe or device),
  // a path of at most kMaxPath characters, read under the lock loading takes, after
  // an interrupted save of it has been finished (`finished` is told). Its size is
  // not limited.
  static InputFile page(const std::string& path, const RecoveryNotice& finished = {});
  // The same for a page another page links to, which the checker and the preview
  // read: its path is the link's folders and name, of any length the system takes.
  static InputFile linked_page(const std::string& path, const RecoveryNotice& finished = {});
  // Any file that can be read, a pipe or a device too.
  static InputFile any(const std::string& path);
  // An open descriptor such as standard input, left open.
  static InputFile stream(int fd);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Up to `out.size()` bytes, as many as come at once; 0 at the end.
  std::size_t read(std::span<char> out);
  // A plain file opened by name, read from anywhere at once (a descriptor given,
  // such as standard input, reads on from where it stands).
  bool plain() const;
  // The bytes in the file now, for a plain file.
  std::uint64_t size() const;
  // As ReadAt; only a plain file can be.
  std::size_t read_at(std::uint64_t offset, std::span<char> out);

private:
  InputFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

// Reads `in` to its end (or to where `converter` ends it) through `buffer`, the
// converted bytes going to `sink`.
void convert_input(InputFile& in, ChunkConverter& converter, std::span<char> buffer, const Sink& sink);

// Reads the bytes of an input from `offset` on into `out`: all of `out`, fewer only
// where the input ends.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> out)>;

// How a page is cut to convert on several threads.
struct PageSegments {
  std::size_t segment = std::size_t{512} << 10;  // the bytes a thread reads and converts at once
  unsigned threads = 0;                          // 0: one a core, at most 8
};

// The text PageToText makes of a page, made on several threads: each thread reads a
// segment of the page and converts it with a converter of its own, and the texts go
// to `sink` in order, on the calling thread, while the next segments are read and
// converted. A cut falls only where no reference and no CR LF straddles it, so each
// segment converts on its own into exactly its part of the whole; no segment is
// read beyond the few after the page's first zero byte.
void convert_page_in_parallel(const ReadAt& read_at, TextForm form, const Sink& sink, const PageSegments& shape = {});

// The text of the page `in`, as convert_input with PageToText gives it: converted on
// several threads when `in` is a plain file larger than a segment, else through
// `buffer` on this one.
void convert_page(InputFile& in, TextForm form, std::span<char> buffer, const Sink& sink);

}  // namespace wml
