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
#include "locked_page.h"
#include "pages.h"
#include "sysio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/pagefile.h"
#include "wmli18n/messages.h"

namespace wml {
namespace {

// The most of a chunk that goes through the stages at once: small enough that what
// it can grow to stays small (eight bytes a letter, two a lone line break, four a
// UTF-8 byte), large enough that a stage's loop runs long.
constexpr std::size_t kSlice = std::size_t{64} << 10;

// Room that is written before it is read: left unzeroed, so the pages of it a
// slice never reaches are never touched.
std::unique_ptr<char[]> room(std::size_t size) { return std::unique_ptr<char[]>(new char[size]); }

// A text goes through in one pass, so its slice can be larger: what a slice makes is
// a piece large enough that the sink writes it as it is, without copying it into its
// buffer, and small enough that the room it is made in stays in the cache and few of
// its pages are ever touched. Up to eight bytes a byte (four times as many decoded
// from UTF-8) are set aside for the largest slice yet.
constexpr std::size_t kTextSlice = std::size_t{256} << 10;

// Feeds a chunk in slices; the last slice carries `last`.
template <typename Slices>
void in_slices(std::string_view chunk, bool last, Slices&& convert_slice, std::size_t size = kSlice) {
  do {
    const std::string_view slice = chunk.substr(0, size);
    chunk.remove_prefix(slice.size());
    convert_slice(slice, last && chunk.empty());
  } while (!chunk.empty());
}

}  // namespace

ZeroByteError::ZeroByteError(std::size_t at)
    : std::runtime_error(
          wml::fill_in(wml::translated("zero byte at offset {0}: editor text cannot hold one"), {std::to_string(at)})),
      offset(at) {}

char* StageRoom::at_least(std::size_t size) {
  if (size > size_ || !bytes_) {
    size = std::max<std::size_t>(size, 1);
    bytes_ = room(size);
    size_ = size;
  }
  return bytes_.get();
}

TextToPage::TextToPage(TextForm form) : form_(form) {}

void TextToPage::convert(std::string_view chunk, bool last, const Sink& sink) {
  in_slices(
      chunk, last, [&](std::string_view slice, bool slice_last) { convert_slice(slice, slice_last, sink); },
      kTextSlice);
}

void TextToPage::convert_slice(std::string_view slice, bool last, const Sink& sink) {
  const void* zero = std::memchr(slice.data(), '\0', slice.size());
  const std::size_t zero_at = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - slice.data()) : 0;
  if (form_ == TextForm::Cp1251) {
    if (zero) throw ZeroByteError(offset_ + zero_at);
    if (slice.size() > room_) {  // sized by the slices that come, so a small page sets aside little
      room_ = slice.size();
      page_ = room(TextToWap::max_output(room_));
    }
    offset_ += slice.size();
    sink({page_.get(), page_form_.convert(slice, page_.get())});
    return;
  }
  // UTF-8 is decoded a part at a time, each part's letters made while it is in the
  // cache, up to the zero byte and with it, so a fault in the UTF-8 before it is
  // named first.
  const std::string_view before = zero ? slice.substr(0, zero_at + 1) : slice;
  if (!decoded_ || before.size() > room_) {
    room_ = std::max(room_, before.size());
    // Each part decodes to at most max_output of it: its bytes, and those held before it.
    const std::size_t parts = room_ / kSlice + 1;
    decoded_ = room(Utf8ToCp1251::max_output(std::min(room_, kSlice)));
    page_ = room(TextToWap::max_output(Utf8ToCp1251::max_output(room_) + parts * Utf8ToCp1251::max_output(0)));
  }
  std::size_t made = 0;
  std::size_t at = 0;
  do {  // once at least, so the end of an empty last slice is told
    const std::string_view part = before.substr(at, kSlice);
    at += part.size();
    const std::size_t decoded = utf8_.convert(part, decoded_.get(), last && !zero && at == before.size());
    made += page_form_.convert({decoded_.get(), decoded}, page_.get() + made);
  } while (at < before.size());
  if (zero) throw ZeroByteError(offset_ + zero_at);
  offset_ += slice.size();
  sink({page_.get(), made});
}

PageToText::PageToText(TextForm form) : form_(form) {}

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
  char* const letters = letters_out_.at_least(WapToAnsi::max_output(slice.size()));
  const std::string_view ansi{letters, letters_.convert(slice, letters, last)};
  char* const broken = broken_.at_least(CrLfBreaks::max_output(ansi.size()));
  const std::string_view text{broken, breaks_.convert(ansi, broken)};
  if (form_ == TextForm::Utf8) {
    char* const utf8 = utf8_out_.at_least(kUtf8PerByte * text.size());
    sink({utf8, convert_cp1251_to_utf8(text, utf8)});
  } else {
    sink(text);
  }
}

InputFile InputFile::page(const std::string& path, const RecoveryNotice& finished) {
  // Held open, the page keeps its shared lock until it has been read.
  return InputFile(open_page(path, finished).release(), true);
}

InputFile InputFile::linked_page(const std::string& path, const RecoveryNotice& finished) {
  return InputFile(open_for_reading(path, finished).release(), true);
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

bool InputFile::plain() const { return owned_ && S_ISREG(files::fstat_fd(fd_).st_mode); }

std::uint64_t InputFile::size() const { return static_cast<std::uint64_t>(files::fstat_fd(fd_).st_size); }

std::size_t InputFile::read_at(std::uint64_t offset, std::span<char> out) {
  return files::read_at(fd_, out.data(), out.size(), offset);
}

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

// PageToText on several threads. The page is cut near every multiple of the segment
// size, at the first place from there where it may be cut: that place is found
// within kRefLength bytes (a reference is eight bytes, a CR LF two, and the place
// after either is free), so each thread, reading its segment with a margin on
// either side, finds both its cuts by itself, the same as its neighbours find them.
// Segment k goes to slot k % slots; the calling thread passes the slots on in order
// and frees them for the segments after.
class ParallelPage {
public:
  ParallelPage(const ReadAt& read_at, TextForm form, const PageSegments& shape);
  ParallelPage(const ParallelPage&) = delete;
  ParallelPage& operator=(const ParallelPage&) = delete;
  ~ParallelPage();

  void run(const Sink& sink);

private:
  static constexpr std::size_t kBefore = kRefLength;     // read before a segment
  static constexpr std::size_t kAfter = 2 * kRefLength;  // and after it

  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::string text;
    std::size_t segment = 0;  // the segment in it
    bool done = false;        // converted, not yet passed on
    bool last = false;        // the page ends in it
    std::exception_ptr fault;
  };

  void convert_segments();
  void convert(Slot& slot, std::size_t k);
  void stop();

  const ReadAt& read_at_;
  TextForm form_;
  std::size_t segment_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;        // the next segment to convert
  std::size_t passed_ = 0;      // segments passed on
  std::size_t end_ = SIZE_MAX;  // the segment the page ends in, once known
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable converted_;  // a slot is done: the calling thread waits for it
  std::condition_variable freed_;      // a slot is free again: a converting thread waits for it
  std::vector<std::thread> threads_;
};

ParallelPage::ParallelPage(const ReadAt& read_at, TextForm form, const PageSegments& shape)
    : read_at_(read_at), form_(form), segment_(std::max<std::size_t>(shape.segment, 1)) {
  unsigned threads = shape.threads != 0 ? shape.threads : std::min(8u, std::thread::hardware_concurrency());
  threads = std::max(1u, threads);
  // Twice as many slots as threads: the threads go on while the sink takes a slot.
  slots_.resize(2 * std::size_t{threads});
  for (Slot& slot : slots_) slot.bytes = room(kBefore + segment_ + kAfter);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { convert_segments(); });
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
  freed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ParallelPage::run(const Sink& sink) {
  for (std::size_t k = 0;; ++k) {
    Slot& slot = slots_[k % slots_.size()];
    {
      std::unique_lock lock(mutex_);
      converted_.wait(lock, [&] { return slot.done && slot.segment == k; });
    }
    if (slot.fault) std::rethrow_exception(slot.fault);
    sink(slot.text);
    if (slot.last) return;
    {
      const std::lock_guard lock(mutex_);
      slot.done = false;
      passed_ = k + 1;
    }
    freed_.notify_one();
  }
}

void ParallelPage::convert_segments() {
  for (;;) {
    std::size_t k = 0;
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return stopping_ || (next_ <= end_ && next_ < passed_ + slots_.size()); });
      if (stopping_) return;
      k = next_++;
    }
    Slot& slot = slots_[k % slots_.size()];
    slot.fault = nullptr;
    try {
      convert(slot, k);
    } catch (...) {
      slot.fault = std::current_exception();
      slot.last = true;
    }
    {
      const std::lock_guard lock(mutex_);
      slot.segment = k;
      slot.done = true;
      if (slot.last) end_ = std::min(end_, k);
    }
    converted_.notify_one();
  }
}

void ParallelPage::convert(Slot& slot, std::size_t k) {
  // The bytes of segment k and its margins: [from, from + got) of the page.
  const std::uint64_t nominal = std::uint64_t{k} * segment_;
  const std::uint64_t from = nominal > kBefore ? nominal - kBefore : 0;
  const std::size_t want = static_cast<std::size_t>(nominal - from) + segment_ + kAfter;
  const std::size_t got = read_at_(from, {slot.bytes.get(), want});
  const std::string_view bytes{slot.bytes.get(), got};
  // The first place from `at` on where the page may be cut, or its end.
  auto cut_from = [&](std::size_t at) {
    while (at < bytes.size() && !may_cut(bytes, at)) ++at;
    return std::min(at, bytes.size());
  };
  const std::size_t begin = k == 0 ? 0 : cut_from(static_cast<std::size_t>(nominal - from));
  const std::size_t end = cut_from(static_cast<std::size_t>(nominal - from) + segment_);
  slot.text.clear();
  PageToText converter(form_);
  converter.convert(bytes.substr(begin, end - begin), true, [&slot](std::string_view text) { slot.text.append(text); });
  slot.last = converter.ended() || end == bytes.size();
}

}  // namespace

SinkBuffer::SinkBuffer(Sink out, std::size_t capacity) : out_(std::move(out)), capacity_(capacity) {}

Sink SinkBuffer::sink() {
  return [this](std::string_view bytes) { put(bytes); };
}

void SinkBuffer::put(std::string_view bytes) {
  // A piece of a quarter of the capacity or more is written as it is: copied in, it
  // would cost more than the call it saves.
  if (bytes.size() >= capacity_ / 4 || gathered_.size() + bytes.size() > capacity_) flush();
  if (bytes.size() >= capacity_ / 4) {
    out_(bytes);
    return;
  }
  // A first piece takes only its own room, so a small page never takes the room of
  // a large one; once a second one comes, the buffer takes all of its room at once.
  if (gathered_.size() + bytes.size() > gathered_.capacity()) {
    gathered_.reserve(gathered_.empty() ? bytes.size() : capacity_);
  }
  gathered_.append(bytes);
}

void SinkBuffer::flush() {
  if (gathered_.empty()) return;
  out_(gathered_);
  gathered_.clear();
}

void convert_page_in_parallel(const ReadAt& read_at, TextForm form, const Sink& sink, const PageSegments& shape) {
  ParallelPage(read_at, form, shape).run(sink);
}

void convert_page(InputFile& in, TextForm form, std::span<char> buffer, const Sink& sink) {
  // A page of one segment or less is converted on this thread: others would only
  // have to be started and stopped for it.
  if (in.plain() && in.size() > PageSegments{}.segment) {
    convert_page_in_parallel([&in](std::uint64_t offset, std::span<char> out) { return in.read_at(offset, out); }, form,
                             sink);
  } else {
    PageToText converter(form);
    convert_input(in, converter, buffer, sink);
  }
}

}  // namespace wml
