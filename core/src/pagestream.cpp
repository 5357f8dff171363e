// Pages and editor text in chunks: each slice passes through the same conversions
// as a whole page, one stage after the other, each stage keeping across slices
// only what a cut could split (a CR before its LF, the start of a reference or of a
// UTF-8 character).

#include "wmlcore/pagestream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "files.h"
#include "replace_file.h"
#include "sysio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/pagefile.h"

namespace wml {
namespace {

// The most of a chunk that goes through the stages at once: small enough that what
// it can grow to stays small (eight bytes a letter, two a lone line break, four a
// UTF-8 byte), large enough that a stage's loop runs long.
constexpr std::size_t kSlice = std::size_t{64} << 10;

// Room that is written before it is read: left unzeroed, so the pages of it a
// slice never reaches are never touched.
std::unique_ptr<char[]> room(std::size_t size) { return std::unique_ptr<char[]>(new char[size]); }

constexpr std::size_t kDecodedMax = Utf8ToCp1251::max_output(kSlice);
constexpr std::size_t kBrokenMax = CrLfBreaks::max_output(kDecodedMax);
constexpr std::size_t kLettersMax = WapToAnsi::max_output(kSlice);

// Feeds a chunk in slices; the last slice carries `last`.
template <typename Slices>
void in_slices(std::string_view chunk, bool last, Slices&& convert_slice) {
  do {
    const std::string_view slice = chunk.substr(0, kSlice);
    chunk.remove_prefix(slice.size());
    convert_slice(slice, last && chunk.empty());
  } while (!chunk.empty());
}

}  // namespace

ZeroByteError::ZeroByteError(std::size_t at)
    : std::runtime_error("zero byte at offset " + std::to_string(at) + ": editor text cannot hold one"), offset(at) {}

TextToPage::TextToPage(TextForm form)
    : form_(form),
      decoded_(form == TextForm::Utf8 ? room(kDecodedMax) : nullptr),
      broken_(room(kBrokenMax)),
      page_(room(kRefLength * kBrokenMax)) {}

void TextToPage::convert(std::string_view chunk, bool last, const Sink& sink) {
  in_slices(chunk, last, [&](std::string_view slice, bool slice_last) { convert_slice(slice, slice_last, sink); });
}

void TextToPage::convert_slice(std::string_view slice, bool last, const Sink& sink) {
  const void* zero = std::memchr(slice.data(), '\0', slice.size());
  const std::size_t zero_at = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - slice.data()) : 0;
  std::string_view text = slice;
  if (form_ == TextForm::Utf8) {
    // Up to the zero byte and with it, so a fault in the UTF-8 before it is named first.
    const std::string_view before = zero ? slice.substr(0, zero_at + 1) : slice;
    text = {decoded_.get(), utf8_.convert(before, decoded_.get(), last && !zero)};
  }
  if (zero) throw ZeroByteError(offset_ + zero_at);
  offset_ += slice.size();
  const std::size_t broken = breaks_.convert(text, broken_.get());
  sink({page_.get(), convert_ansi_to_wap({broken_.get(), broken}, page_.get())});
}

PageToText::PageToText(TextForm form)
    : form_(form),
      letters_out_(room(kLettersMax)),
      broken_(room(CrLfBreaks::max_output(kLettersMax))),
      utf8_out_(form == TextForm::Utf8 ? room(kUtf8PerByte * CrLfBreaks::max_output(kLettersMax)) : nullptr) {}

void PageToText::convert(std::string_view chunk, bool last, const Sink& sink) {
  in_slices(chunk, last, [&](std::string_view slice, bool slice_last) {
    if (!ended_) convert_slice(slice, slice_last, sink);
  });
}

void PageToText::convert_slice(std::string_view slice, bool last, const Sink& sink) {
  // A page stops at its first zero byte.
  if (const void* zero = std::memchr(slice.data(), '\0', slice.size())) {
    slice = slice.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - slice.data()));
    last = true;
    ended_ = true;
  }
  const std::size_t letters = letters_.convert(slice, letters_out_.get(), last);
  const std::string_view text{broken_.get(), breaks_.convert({letters_out_.get(), letters}, broken_.get())};
  if (form_ == TextForm::Utf8) {
    sink({utf8_out_.get(), convert_cp1251_to_utf8(text, utf8_out_.get())});
  } else {
    sink(text);
  }
}

InputFile InputFile::page(const std::string& path, const RecoveryNotice& finished) {
  if (path.size() > kMaxPath) files::raise(io::kInvalidFilename, FileStep::Open);
  // Held open, the page keeps its shared lock until it has been read.
  InputFile file(open_for_reading(path, finished).release(), true);
  if (!S_ISREG(files::fstat_fd(file.fd_).st_mode)) files::raise(io::kAccessDenied, FileStep::Open);
  return file;
}

InputFile InputFile::any(const std::string& path) {
  return InputFile(files::open_name(path, O_RDONLY, 0, FileStep::Open), true);
}

InputFile InputFile::stream(int fd) { return InputFile(fd, false); }

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.owned_ = false; }

InputFile::~InputFile() {
  if (owned_) sysio::calls().close(fd_);  // read-only: a failed close loses nothing
}

std::size_t InputFile::read(std::span<char> out) { return files::read_some(fd_, out.data(), out.size()); }

bool InputFile::plain() const { return S_ISREG(files::fstat_fd(fd_).st_mode); }

void convert_input(InputFile& in, ChunkConverter& converter, std::span<char> buffer, const Sink& sink) {
  bool at_end = false;
  while (!at_end && !converter.ended()) {
    // The buffer is filled before it is converted, so a small input is known whole
    // and a fault anywhere in it keeps all of it from the sink. A zero byte ends the
    // filling at once, as it ends the conversion.
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::size_t more = in.read(buffer.subspan(got));
      if (more == 0) {
        at_end = true;
        break;
      }
      got += more;
      if (std::memchr(buffer.data() + got - more, '\0', more)) break;
    }
    converter.convert({buffer.data(), got}, at_end, sink);
  }
}

namespace {

// Whether a page may be cut before `p` of `bytes`, each side converted on its own:
// neither a CR LF nor a reference straddles the cut. A reference is told by what
// the conversion makes of the bytes from an "&": one letter. The kRefLength - 1
// bytes after `p` are needed, or the page's end.
bool may_cut(std::string_view bytes, std::size_t p) {
  if (bytes[p - 1] == '\r' && p < bytes.size() && bytes[p] == '\n') return false;
  for (std::size_t s = p > kRefLength - 1 ? p - (kRefLength - 1) : 0; s < p; ++s) {
    if (bytes[s] == '&' && s + kRefLength <= bytes.size() && ansi_length_from_wap(bytes.substr(s, kRefLength)) == 1)
      return false;
  }
  return true;
}

// PageToText on several threads: a reader thread fills the blocks in turn and cuts
// them into segments, the converting threads turn segments into text, and the
// calling thread passes the texts on, block after block. Three blocks are in use:
// one read, one converted, one passed on.
class ParallelPage {
public:
  ParallelPage(const Reader& read, TextForm form, const PageBlocks& shape);
  ParallelPage(const ParallelPage&) = delete;
  ParallelPage& operator=(const ParallelPage&) = delete;
  ~ParallelPage();

  void run(const Sink& sink);

private:
  static constexpr std::size_t kBlocks = 3;

  struct Segment {
    std::string_view page;
    std::string text;
  };
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t segments = 0;  // in use of `parts`
    std::vector<Segment> parts;
    std::size_t converting = 0;  // segments not yet converted
    bool filled = false;         // read and cut; free again once passed on
    bool last = false;
    std::exception_ptr fault;
  };
  struct Task {
    Block* block;
    Segment* segment;
  };

  void read_blocks();
  std::size_t fill(Block& block, std::size_t size, bool& last);
  std::size_t cut(Block& block, std::size_t size, bool last);
  void convert_segments();
  void stop();

  const Reader& read_;
  TextForm form_;
  std::size_t block_size_, segment_size_;
  Block blocks_[kBlocks];
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
};

ParallelPage::ParallelPage(const Reader& read, TextForm form, const PageBlocks& shape)
    : read_(read),
      form_(form),
      block_size_(std::max<std::size_t>(shape.block, 64)),
      segment_size_(std::max<std::size_t>(shape.segment, 1)) {
  for (Block& block : blocks_) block.bytes = room(block_size_);
  unsigned converting = shape.threads != 0 ? shape.threads : std::min(8u, std::thread::hardware_concurrency());
  converting = std::max(1u, converting);
  try {
    threads_.emplace_back([this] { read_blocks(); });
    for (unsigned i = 0; i < converting; ++i) threads_.emplace_back([this] { convert_segments(); });
  } catch (...) {
    stop();
    throw;
  }
}

ParallelPage::~ParallelPage() { stop(); }

void ParallelPage::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ParallelPage::run(const Sink& sink) {
  for (std::size_t k = 0;; ++k) {
    Block& block = blocks_[k % kBlocks];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return block.filled && block.converting == 0; });
    }
    if (block.fault) std::rethrow_exception(block.fault);
    for (std::size_t i = 0; i < block.segments; ++i) sink(block.parts[i].text);
    const bool last = block.last;
    {
      const std::lock_guard lock(mutex_);
      block.filled = false;
    }
    changed_.notify_all();
    if (last) return;
  }
}

void ParallelPage::read_blocks() {
  std::string carried;  // the bytes after the last cut of the block before
  for (std::size_t k = 0;; ++k) {
    Block& block = blocks_[k % kBlocks];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !block.filled; });
      if (stopping_) return;
    }
    bool last = false;
    try {
      std::memcpy(block.bytes.get(), carried.data(), carried.size());
      const std::size_t size = fill(block, carried.size(), last);
      const std::size_t end = cut(block, size, last);
      carried.assign(block.bytes.get() + end, size - end);
    } catch (...) {
      block.fault = std::current_exception();
      block.segments = 0;
      last = true;
    }
    block.last = last;
    {
      const std::lock_guard lock(mutex_);
      block.filled = true;
      block.converting = block.segments;
      for (std::size_t i = 0; i < block.segments; ++i) tasks_.push_back({&block, &block.parts[i]});
    }
    changed_.notify_all();
    if (last) return;
  }
}

std::size_t ParallelPage::fill(Block& block, std::size_t size, bool& last) {
  while (size < block_size_) {
    const std::size_t more = read_({block.bytes.get() + size, block_size_ - size});
    if (more == 0) {
      last = true;
      break;
    }
    // A page stops at its first zero byte, and so does reading it.
    if (const void* zero = std::memchr(block.bytes.get() + size, '\0', more)) {
      last = true;
      return static_cast<std::size_t>(static_cast<const char*>(zero) - block.bytes.get());
    }
    size += more;
  }
  return size;
}

std::size_t ParallelPage::cut(Block& block, std::size_t size, bool last) {
  const std::string_view bytes{block.bytes.get(), size};
  // Within any nine places there is one to cut at (a reference is eight bytes, a
  // CR LF two, and the place after either is free), so what is carried over to the
  // next block is short.
  std::size_t end = size;
  if (!last) {
    end = size - (kRefLength - 1);
    while (end > 0 && !may_cut(bytes, end)) --end;
    if (end == 0) throw std::logic_error("a block with no place to cut");
  }
  block.segments = 0;
  for (std::size_t begin = 0; begin < end;) {
    std::size_t next = begin + segment_size_;
    while (next < end && !may_cut(bytes, next)) ++next;
    next = std::min(next, end);
    if (block.parts.size() == block.segments) block.parts.emplace_back();
    block.parts[block.segments++].page = bytes.substr(begin, next - begin);
    begin = next;
  }
  return end;
}

void ParallelPage::convert_segments() {
  for (;;) {
    Task task{};
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    std::exception_ptr fault;
    try {
      std::string& text = task.segment->text;
      text.clear();
      PageToText converter(form_);
      converter.convert(task.segment->page, true, [&text](std::string_view bytes) { text.append(bytes); });
    } catch (...) {
      fault = std::current_exception();
    }
    bool done = false;
    {
      const std::lock_guard lock(mutex_);
      if (fault && !task.block->fault) task.block->fault = fault;
      done = --task.block->converting == 0;
    }
    if (done) changed_.notify_all();
  }
}

}  // namespace

SinkBuffer::SinkBuffer(Sink out, std::size_t capacity) : out_(std::move(out)), capacity_(capacity) {
  gathered_.reserve(capacity_);
}

Sink SinkBuffer::sink() {
  return [this](std::string_view bytes) { put(bytes); };
}

void SinkBuffer::put(std::string_view bytes) {
  if (gathered_.size() + bytes.size() > capacity_) flush();
  if (bytes.size() >= capacity_) {
    out_(bytes);
  } else {
    gathered_.append(bytes);
  }
}

void SinkBuffer::flush() {
  if (gathered_.empty()) return;
  out_(gathered_);
  gathered_.clear();
}

void convert_page_in_parallel(const Reader& read, TextForm form, const Sink& sink, const PageBlocks& blocks) {
  ParallelPage(read, form, blocks).run(sink);
}

void convert_page(InputFile& in, TextForm form, std::span<char> buffer, const Sink& sink) {
  if (in.plain()) {
    convert_page_in_parallel([&in](std::span<char> out) { return in.read(out); }, form, sink);
  } else {
    PageToText converter(form);
    convert_input(in, converter, buffer, sink);
  }
}

namespace {

// What `fill` gives its sink, into the new file, in large writes.
Fill into_file(const std::function<void(const Sink&)>& fill) {
  return [&fill](ChunkWriter& out) {
    SinkBuffer buffer([&out](std::string_view bytes) { out.write(bytes); });
    fill(buffer.sink());
    buffer.flush();
  };
}

}  // namespace

void replace_page(const std::string& path, const std::function<void(const Sink&)>& fill,
                  const RecoveryNotice& finished) {
  if (path.empty() || path.size() > kMaxPath) files::raise(io::kInvalidFilename, FileStep::Open);
  replace_file(path, into_file(fill), finished);
}

PreparedPage PreparedPage::prepare(const std::string& path, const std::function<void(const Sink&)>& fill,
                                   const RecoveryNotice& finished) {
  if (path.empty() || path.size() > kMaxPath) files::raise(io::kInvalidFilename, FileStep::Open);
  return PreparedPage(std::make_unique<PreparedReplacement>(prepare_replacement(path, into_file(fill), finished)));
}

PreparedPage::PreparedPage(std::unique_ptr<PreparedReplacement> replacement) : replacement_(std::move(replacement)) {}
PreparedPage::PreparedPage(PreparedPage&&) noexcept = default;
PreparedPage& PreparedPage::operator=(PreparedPage&&) noexcept = default;
PreparedPage::~PreparedPage() = default;

int PreparedPage::fd() const { return replacement_->fd(); }

void PreparedPage::commit() { replacement_->commit(PreparedReplacement::FolderSync::ByCaller); }

FileSystems::~FileSystems() {
  for (const auto& [device, fd] : open_) sysio::calls().close(fd);
}

void FileSystems::add(int fd) {
  const dev_t device = files::fstat_fd(fd).st_dev;
  for (const auto& [known, kept] : open_) {
    if (known == device) return;
  }
  const int kept = sysio::calls().dup(fd);
  if (kept < 0) files::raise_for_fd(errno, FileStep::Open);
  open_.emplace_back(device, kept);
}

void FileSystems::sync() const {
  for (const auto& [device, fd] : open_) {
    if (sysio::calls().syncfs(fd) != 0) files::raise_for_fd(errno, FileStep::Sync);
  }
}

}  // namespace wml
