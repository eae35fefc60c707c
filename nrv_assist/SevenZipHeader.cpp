/*
 * Parses the 7z container into stream tables and file entries. SevenZipHeader::read checks the
 * fixed 32-byte start, loads the header it points to and unwraps encoded headers until a plain one
 * appears. All parsing goes through a Reader that throws once the bytes run out. The stream part
 * has to come before the file part, because read_files hands the substream sizes and CRCs out to
 * the entries in order. Damaged input ends in an ExtractError, mostly raised through bad().
 */
#include "SevenZipHeader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "FolderDecoder.h"
#include "Placement.h"

namespace nrv_assist {

namespace {

constexpr std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// 64 MiB, applied to the stored header and to the total unpacked size of an encoded one.
constexpr std::uint64_t kMaxHeader = std::uint64_t{64} << 20;
// What one header may describe. Each parsed item takes several times the
// bytes it is stored in, so a header of a few megabytes could otherwise ask
// for gigabytes; a real header within kMaxHeader stays well below these.
constexpr std::uint64_t kMaxFolders = 1 << 20;
constexpr std::uint64_t kMaxCoders = 1 << 21;  // all folders together; pack streams likewise
constexpr std::uint64_t kMaxFiles = 1 << 21;   // files, and the substreams that feed them

// The numeric order matters: the parsers accept parts only with rising ids, starting from a last
// id of 0, which is kEnd.
enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
  kDummy = 0x19,
};

[[noreturn]] void bad(const std::string& what) { throw ExtractError("damaged 7z header: " + what); }

// zlib takes the length as uInt, which may be narrower than size_t, so the range is fed in steps
// of at most 1 GiB. An empty range gives 0.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  while (n > 0) {
    const uInt step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, step));
    p += step;
    n -= step;
  }
  return crc;
}

// Reads n bytes, at most 8, with the lowest first: 34 12 gives 0x1234.
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Cursor over header bytes; every read is bounds-checked.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}

  std::size_t left() const { return n_ - pos_; }
  std::uint8_t byte() {
    if (pos_ >= n_) bad("truncated");
    return p_[pos_++];
  }
  // The result points into the underlying buffer and lives only as long as that does. Comparing n
  // with left() instead of adding it to pos_ keeps a huge n from overflowing.
  const std::uint8_t* take(std::uint64_t n) {
    if (n > left()) bad("truncated");
    const std::uint8_t* r = p_ + pos_;
    pos_ += static_cast<std::size_t>(n);
    return r;
  }
  std::uint64_t fixed(int n) { return le(take(n), n); }
  // Variable-length integer. The leading one bits of the first byte tell how many bytes follow,
  // lowest first, and the remaining bits of the first byte go on top. For example, 81 02 has one
  // leading one: value becomes 0x02, then high is 1 and is shifted by 8, giving 0x102. A first
  // byte of FF is followed by a full 64-bit value.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count of items that each take at least `min_bytes` of what is left.
  std::size_t count(std::size_t min_bytes = 1) {  // min_bytes >= 1
    const std::uint64_t n = number();
    // Dividing what is left avoids the overflow that n * min_bytes could have. With 10 bytes left
    // and min_bytes 4, at most 2 items pass.
    if (n > left() / min_bytes) bad("count too large");
    return static_cast<std::size_t>(n);
  }
  // A count bounded by an already known quantity.
  std::size_t count_upto(std::uint64_t limit) {
    const std::uint64_t n = number();
    if (n > limit) bad("count too large");
    return static_cast<std::size_t>(n);
  }
  // One bit per item, highest bit first, padded to whole bytes: 10 items take 2 bytes, and item 0
  // is bit 0x80 of the first. Taking the bytes first means that a false n fails before the vector
  // is allocated.
  std::vector<bool> bits(std::size_t n) {
    const std::uint8_t* p = take((static_cast<std::uint64_t>(n) + 7) / 8);
    std::vector<bool> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = (p[i / 8] >> (7 - i % 8)) & 1;
    return v;
  }
  // A nonzero first byte means that all items are defined, and then no bit field follows.
  std::vector<bool> defined(std::size_t n) {
    if (byte() != 0) return std::vector<bool>(n, true);
    return bits(n);
  }
  // Only defined items have four bytes stored; the others stay empty and take no space.
  std::vector<std::optional<std::uint32_t>> digests(std::size_t n) {
    const std::vector<bool> def = defined(n);
    std::vector<std::optional<std::uint32_t>> v(n);
    for (std::size_t i = 0; i < n; ++i)
      if (def[i]) v[i] = static_cast<std::uint32_t>(fixed(4));
    return v;
  }
  // Passes over a property that is stored as its length and then that many bytes.
  void skip_data() { take(number()); }
  void expect(std::uint8_t id) {
    if (byte() != id) bad("unexpected property");
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

void read_pack_info(Reader& r, SevenZipStreams& s) {
  s.pack_pos = r.number();
  // Each pack stream needs at least one byte for its size, so count() ties n to the bytes left
  // before the vector is allocated.
  const std::size_t n = r.count();
  if (n > kMaxCoders) bad("too many pack streams");
  s.pack_sizes.assign(n, 0);
  for (;;) {
    const std::uint8_t id = r.byte();
    if (id == kEnd) break;
    if (id == kSize) {
      for (auto& size : s.pack_sizes) size = r.number();
    } else if (id == kCrc) {
      // Read only to move the cursor past them.
      r.digests(n);  // the unpacked data carries its own CRCs
    } else {
      r.skip_data();
    }
  }
}

// Reads the coders of one folder and how they are wired. A bind pair feeds the out stream of one
// coder into an in stream of another, in streams without a pair are fed from the file, and the one
// out stream left over is the folder's result.
void read_folder(Reader& r, SevenZipFolder& f) {
  const std::size_t num_coders = r.count();
  // Zero coders must be refused here, or total_out - 1 below would wrap around.
  if (num_coders == 0 || num_coders > 64) bad("bad number of coders");
  std::uint64_t total_in = 0, total_out = 0;
  f.coders.resize(num_coders);
  for (auto& c : f.coders) {
    const std::uint8_t flags = r.byte();
    if (flags & 0x80) bad("alternative coders are not supported");
    // The low four bits give the length of the method id; 0x10 announces stream counts and 0x20
    // properties.
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8) bad("bad method id");
    const std::uint8_t* id = r.take(id_size);
    c.id.assign(id, id + id_size);
    if (flags & 0x10) {
      c.num_in = r.number();
      c.num_out = r.number();
      // Without flag 0x10 a coder keeps its default of one in and one out stream. As num_out must
      // be 1, total_out equals the number of coders, and total_in stays at or below 64 * 64.
      if (c.num_in > 64 || c.num_out != 1) bad("bad coder streams");
    }
    if (flags & 0x20) {
      const std::uint64_t n = r.number();
      const std::uint8_t* p = r.take(n);
      c.props.assign(p, p + n);
    }
    total_in += c.num_in;
    total_out += c.num_out;
  }
  // Every out stream but the final one feeds another coder. Two simple coders have 2 in and 2 out
  // streams, so there is 1 bind pair and 1 packed stream.
  const std::uint64_t num_bind = total_out - 1;
  // Keeps num_packed below from wrapping around.
  if (num_bind > total_in) bad("bad bind pairs");
  for (std::uint64_t i = 0; i < num_bind; ++i) {
    const std::uint64_t in = r.number(), out = r.number();
    if (in >= total_in || out >= total_out) bad("bind pair out of range");
    f.bind_pairs.emplace_back(in, out);
  }
  const std::uint64_t num_packed = total_in - num_bind;
  // A single packed stream is not stored in the header; it is the in stream that no bind pair
  // names.
  if (num_packed == 1) {
    for (std::uint64_t i = 0; i < total_in; ++i) {
      bool bound = false;
      for (const auto& bp : f.bind_pairs) bound = bound || bp.first == i;
      if (!bound) {
        f.packed_streams.push_back(i);
        break;
      }
    }
    if (f.packed_streams.empty()) bad("no packed stream");
  } else {
    for (std::uint64_t i = 0; i < num_packed; ++i) {
      const std::uint64_t in = r.number();
      if (in >= total_in) bad("packed stream out of range");
      f.packed_streams.push_back(in);
    }
  }
  // There are total_out - 1 pairs, so if none repeats an out stream, exactly one stays unconsumed
  // and main_out is unambiguous.
  std::vector<bool> consumed(total_out, false);
  for (const auto& bp : f.bind_pairs) {
    if (consumed[bp.second]) bad("bind pairs repeat");
    consumed[bp.second] = true;
  }
  const auto it = std::find(consumed.begin(), consumed.end(), false);
  if (it == consumed.end()) bad("no main stream");
  f.main_out = static_cast<std::uint64_t>(it - consumed.begin());
}

// The parts are stored in turn for all folders: first all coder graphs, then all unpack sizes,
// then the CRCs. This is why the folders are walked twice.
void read_unpack_info(Reader& r, SevenZipStreams& s) {
  r.expect(kFolder);
  const std::size_t n = r.count();
  if (n > kMaxFolders) bad("too many folders");
  if (r.byte() != 0) bad("external folders are not supported");
  s.folders.resize(n);
  std::uint64_t pack_index = 0, coders = 0;
  for (auto& f : s.folders) {
    read_folder(r, f);
    coders += f.coders.size();
    if (coders > kMaxCoders) bad("too many coders");
    // Folders take the pack streams in order. With 1, 4 and 1 packed streams, first_pack is 0, 1
    // and 5.
    f.first_pack = pack_index;
    pack_index += f.packed_streams.size();
  }
  // Relies on the pack info having been read before; without it pack_sizes is empty and any folder
  // with packed streams fails here.
  if (pack_index != s.pack_sizes.size()) bad("pack streams do not match the folders");
  r.expect(kCodersUnpackSize);
  for (auto& f : s.folders) {
    std::uint64_t outs = 0;
    for (const auto& c : f.coders) outs += c.num_out;
    // One size per out stream, so main_out is a valid index for unpack_size().
    f.unpack_sizes.resize(outs);
    for (auto& size : f.unpack_sizes) size = r.number();
  }
  for (;;) {
    const std::uint8_t id = r.byte();
    if (id == kEnd) break;
    if (id == kCrc) {
      const auto crcs = r.digests(n);
      for (std::size_t i = 0; i < n; ++i) s.folders[i].crc = crcs[i];
    } else {
      r.skip_data();
    }
  }
}

// Splits each folder's output into files. id holds the property read last and is carried from one
// stage to the next, as each loop learns of its end only by reading the following id.
void read_substreams(Reader& r, SevenZipStreams& s) {
  std::uint8_t id;
  for (;;) {
    id = r.byte();
    if (id == kNumUnpackStream) {
      // A folder of n files stores n - 1 sizes of at least a byte each, hence the limit of the
      // bytes left plus one.
      for (auto& f : s.folders) f.num_files = r.count_upto(r.left() + 1);
      continue;
    }
    if (id == kCrc || id == kSize || id == kEnd) break;
    r.skip_data();
  }
  std::uint64_t total = 0;
  for (const auto& f : s.folders) {
    total += f.num_files;
    // A folder with one file or none needs no stored sizes, so the size property may be absent
    // then.
    if (f.num_files > 1 && id != kSize) bad("substream sizes missing");
  }
  if (total > kMaxFiles) bad("too many substreams");
  s.sub_sizes.clear();
  // The total is only a claim until the sizes are read, so the reservation is bound to what the
  // remaining bytes could hold: one stored size per byte and one implied size per folder.
  s.sub_sizes.reserve(std::min<std::uint64_t>(total, r.left() + s.folders.size()));
  for (const auto& f : s.folders) {
    if (f.num_files == 0) continue;
    std::uint64_t sum = 0;
    // The last size is implied: a folder of 100 bytes with three files stores 30 and 50, and the
    // third gets 20. sum never exceeds unpack_size(), so the subtraction can't wrap.
    for (std::uint64_t j = 1; j < f.num_files; ++j) {
      const std::uint64_t size = r.number();
      if (size > f.unpack_size() - sum) bad("substream sizes exceed the folder");
      sum += size;
      s.sub_sizes.push_back(size);
    }
    s.sub_sizes.push_back(f.unpack_size() - sum);
  }
  // If the sizes were absent, id is already the next property and must not be read over.
  if (id == kSize) id = r.byte();
  // Substreams whose CRC the folder already gives need none here.
  std::size_t unknown = 0;
  for (const auto& f : s.folders)
    if (!(f.num_files == 1 && f.crc)) unknown += f.num_files;
  s.sub_crcs.assign(s.sub_sizes.size(), std::nullopt);
  std::vector<std::optional<std::uint32_t>> crcs;
  for (;;) {
    if (id == kEnd) break;
    if (id == kCrc) {
      crcs = r.digests(unknown);
    } else {
      r.skip_data();
    }
    id = r.byte();
  }
  // k counts all substreams, u only those with a place in crcs. If a folder with one file and a
  // known CRC is followed by a folder of two, the latter fill sub_crcs 1 and 2 from crcs 0 and 1.
  std::size_t k = 0, u = 0;
  for (const auto& f : s.folders) {
    if (f.num_files == 1 && f.crc) {
      s.sub_crcs[k++] = f.crc;
      continue;
    }
    for (std::uint64_t j = 0; j < f.num_files; ++j, ++k, ++u)
      if (!crcs.empty()) s.sub_crcs[k] = crcs[u];
  }
}

// Fills s from one streams block, which may belong to the archive itself or to an encoded header.
// file_size must be at least 32, which read() checks, or the subtractions below would wrap around.
void read_streams(Reader& r, SevenZipStreams& s, std::uint64_t file_size) {
  bool have_substreams = false;
  std::uint8_t last = 0;
  for (;;) {
    const std::uint8_t id = r.byte();
    if (id == kEnd) break;
    // Each part at most once and in order: a second one would be read over
    // the first one's half-kept state.
    if (id <= last) bad("unexpected property in streams");
    last = id;
    if (id == kPackInfo) {
      read_pack_info(r, s);
    } else if (id == kUnpackInfo) {
      read_unpack_info(r, s);
    } else if (id == kSubStreamsInfo) {
      read_substreams(r, s);
      have_substreams = true;
    } else {
      bad("unexpected property in streams");
    }
  }
  // Without this part each folder holds exactly one file, in line with the default of num_files.
  if (!have_substreams) {
    for (const auto& f : s.folders) {
      s.sub_sizes.push_back(f.unpack_size());
      s.sub_crcs.push_back(f.crc);
    }
  }
  // Pack streams must lie inside the file.
  std::uint64_t offset = 32;
  // Sizes are compared with the space left, not added up first, so huge values can't overflow.
  // With pack_pos 0 and sizes 100 and 50 the offsets are 32 and 132.
  if (s.pack_pos > file_size - offset) bad("pack position past the end");
  offset += s.pack_pos;
  for (const std::uint64_t size : s.pack_sizes) {
    if (size > file_size - offset) throw ExtractError("unexpected end of archive");
    s.pack_offsets.push_back(offset);
    offset += size;
  }
}

// p must hold 2 * units bytes. Surrogates without a partner are refused, so the result is valid
// UTF-8.
std::string utf16_to_utf8(const std::uint8_t* p, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units) bad("bad file name");
      const std::uint32_t lo = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) bad("bad file name");
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      bad("bad file name");
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // For example, 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reads the properties of the files, then settles what each entry is and which substream it gets.
// h.streams has to be complete by now.
void read_files(Reader& r, SevenZipHeader& h) {
  // Every file needs a name of at least one character and its terminator.
  const std::size_t n = r.count_upto(r.left() / 4);
  if (n > kMaxFiles) bad("too many files");
  h.entries.assign(n, SevenZipEntry{});
  std::vector<bool> empty_stream(n, false), empty_file, anti;
  std::size_t num_empty = 0;
  bool have_names = false;
  for (;;) {
    const std::uint64_t type = r.number();
    if (type == kEnd) break;
    const std::uint64_t size = r.number();
    // Each property gets a Reader of its own, so it can't run into the next one, and bytes it
    // leaves unread are skipped.
    Reader p(r.take(size), static_cast<std::size_t>(size));
    switch (type) {
      case kEmptyStream:
        empty_stream = p.bits(n);
        num_empty = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        break;
      case kEmptyFile:
        // This bit field and the one for anti items have a bit only for each entry without a
        // stream, so they depend on kEmptyStream having come first.
        empty_file = p.bits(num_empty);
        break;
      case kAnti:
        anti = p.bits(num_empty);
        break;
      case kName: {
        if (p.byte() != 0) bad("external names are not supported");
        const std::uint8_t* data = p.take(p.left());
        // size counts the leading flag byte too; it is at least 1, as that byte was just read.
        const std::size_t len = static_cast<std::size_t>(size - 1);
        std::size_t pos = 0;
        for (auto& e : h.entries) {
          // Steps by whole 16-bit units up to a zero unit. A name whose terminator is missing
          // fails in the next check.
          std::size_t end = pos;
          while (end + 1 < len && (data[end] | data[end + 1]) != 0) end += 2;
          if (end + 1 >= len) bad("file names truncated");
          e.name = utf16_to_utf8(data + pos, (end - pos) / 2);
          pos = end + 2;
        }
        have_names = true;
        break;
      }
      case kMTime: {
        const std::vector<bool> def = p.defined(n);
        if (p.byte() != 0) bad("external times are not supported");
        for (std::size_t i = 0; i < n; ++i) {
          if (!def[i]) continue;
          const std::uint64_t ft = p.fixed(8);
          // Turns 100 ns ticks since 1601 into Unix seconds: 116444736000000000 gives 0. Fractions
          // of a second are lost, and the signed type allows times before 1970.
          h.entries[i].mtime = static_cast<std::int64_t>(ft / 10000000u) - std::int64_t{11644473600};
        }
        break;
      }
      case kWinAttributes: {
        const std::vector<bool> def = p.defined(n);
        if (p.byte() != 0) bad("external attributes are not supported");
        for (std::size_t i = 0; i < n; ++i)
          if (def[i]) h.entries[i].attrib = static_cast<std::uint32_t>(p.fixed(4));
        break;
      }
      default:
        break;  // times we do not restore, padding, start positions
    }
  }
  if (n > 0 && !have_names) bad("file names missing");
  // k counts the entries without a stream, which is how the two shorter bit fields are indexed.
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SevenZipEntry& e = h.entries[i];
    if (empty_stream[i]) {
      e.has_stream = false;
      // A bit field that was not stored is empty and reads as false, so an entry without a stream
      // counts as a directory unless marked as an empty file.
      const bool is_empty_file = k < empty_file.size() && empty_file[k];
      e.is_anti = k < anti.size() && anti[k];
      e.is_dir = !is_empty_file;
      ++k;
    }
  }
  // Files with data take the substreams in order.
  std::size_t s = 0;
  for (auto& e : h.entries) {
    if (!e.has_stream) continue;
    // Both directions are checked, here and after the loop, so that the extractor can pair folders
    // and entries by order alone.
    if (s >= h.streams.sub_sizes.size()) bad("more files than streams");
    e.size = h.streams.sub_sizes[s];
    e.crc = h.streams.sub_crcs[s];
    ++s;
  }
  if (s != h.streams.sub_sizes.size()) bad("more streams than files");
}

// Decodes the folders of an encoded header into one buffer.
std::vector<std::uint8_t> decode_header(ArchiveFile& file, const SevenZipStreams& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.folders.size(); ++i) {
    const SevenZipFolder& f = s.folders[i];
    // The declared size is checked before the folder is opened, against what the earlier folders
    // have left of the limit.
    if (f.unpack_size() > kMaxHeader - out.size()) bad("header too large");
    auto src = FolderDecoder::open(file, s, i);
    const std::size_t start = out.size();
    std::uint8_t buf[1 << 14];
    for (;;) {
      const std::size_t n = src->read(buf, sizeof buf);
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    // The CRC covers only the bytes this folder added, from start on.
    if (f.crc && crc32_of(out.data() + start, out.size() - start) != *f.crc) bad("CRC mismatch");
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> SevenZipEntry::unix_mode() const {
  // Bit 0x8000 tells that the high half holds a Unix mode: 0x81A48000 gives 0x81A4, which is
  // 0100644.
  if (attrib && (*attrib & 0x8000u)) return *attrib >> 16;
  return std::nullopt;
}

bool SevenZipEntry::is_symlink() const {
  const auto mode = unix_mode();
  // Compares the file type bits with the Unix value for a symbolic link. An entry without a Unix
  // mode is never one.
  return mode && (*mode & 0170000u) == 0120000u;
}

SevenZipHeader SevenZipHeader::read(ArchiveFile& file) {
  std::uint8_t sig[32];
  // Also keeps the size() - 32 below from wrapping around.
  if (file.size() < 32) throw ExtractError("not a 7z archive");
  file.read_at(0, sig, 32);
  if (std::memcmp(sig, kSignature, 6) != 0) throw ExtractError("not a 7z archive");
  if (sig[6] != 0) throw ExtractError("unsupported 7z version " + std::to_string(sig[6]));
  // The CRC at offset 8 covers the 20 bytes from offset 12: the offset, size and CRC of the next
  // header.
  if (crc32_of(sig + 12, 20) != le(sig + 8, 4)) throw ExtractError("damaged 7z header: start header CRC mismatch");
  const std::uint64_t next_offset = le(sig + 12, 8);
  const std::uint64_t next_size = le(sig + 20, 8);
  const std::uint32_t next_crc = static_cast<std::uint32_t>(le(sig + 28, 4));

  SevenZipHeader h;
  if (next_size == 0) return h;  // an empty archive
  // The first test makes sure that the subtraction in the second can't wrap.
  if (next_offset > file.size() - 32 || next_size > file.size() - 32 - next_offset)
    throw ExtractError("unexpected end of archive");
  if (next_size > kMaxHeader) bad("header too large");
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(next_size));
  file.read_at(32 + next_offset, buf.data(), buf.size());
  if (crc32_of(buf.data(), buf.size()) != next_crc) bad("CRC mismatch");

  // Each round parses buf, and an encoded header replaces buf with its decoded content for the
  // next round. The Reader is made anew since it points into buf. At most four layers are
  // unwrapped; the fifth round must find a plain header.
  for (int depth = 0;; ++depth) {
    Reader r(buf.data(), buf.size());
    const std::uint8_t id = r.byte();
    if (id == kHeader) {
      std::uint8_t last = 0;
      for (;;) {
        const std::uint8_t part = r.byte();
        if (part == kEnd) break;
        if (part <= last) bad("unexpected property in header");  // each part at most once, in order
        last = part;
        if (part == kArchiveProperties) {
          while (r.number() != 0) r.skip_data();
        } else if (part == kAdditionalStreamsInfo) {
          bad("additional streams are not supported");
        } else if (part == kMainStreamsInfo) {
          read_streams(r, h.streams, file.size());
        } else if (part == kFilesInfo) {
          read_files(r, h);
        } else {
          bad("unexpected property in header");
        }
      }
      // Catches a header with stream data but no files part, where read_files never ran to compare
      // the two.
      if (h.entries.empty() && !h.streams.sub_sizes.empty()) bad("streams without files");
      return h;
    }
    if (id != kEncodedHeader || depth >= 4) bad("unexpected header type");
    // Kept apart from h.streams, which must describe only the data of the files.
    SevenZipStreams packed;
    read_streams(r, packed, file.size());
    buf = decode_header(file, packed);
  }
}

}  // namespace nrv_assist
