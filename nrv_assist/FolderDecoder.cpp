/*
 * Turns the coder graph of one 7z folder into nested ByteSource objects, each pulling its input
 * from the one it owns. The graph is first walked from the output to the pack stream and checked
 * to be a single line, then the decoders are built in the opposite direction, innermost first. The
 * caller gets the outermost one, so decoding happens as that one is read.
 */
#include "FolderDecoder.h"

#include "LzmaCoder.h"
#include "MethodId.h"
#include "Placement.h"

namespace nrv_assist {

namespace {

LzmaCoder::Filter filter_of(const SevenZipCoder& c) {
  return {MethodId::lzma_filter(c.id), c.props};
}

}  // namespace

std::unique_ptr<ByteSource> FolderDecoder::open(ArchiveFile& file, const SevenZipStreams& s, std::size_t index) {
  const SevenZipFolder& f = s.folders.at(index);
  for (const auto& c : f.coders)
    if (c.num_in != 1) throw ExtractError("unsupported method " + MethodId::name(c.id));
  // With one stream per coder, stream i belongs to coder i. Walk from the
  // folder's output down to the coder that reads the pack stream.
  std::vector<std::size_t> chain;
  std::size_t c = static_cast<std::size_t>(f.main_out);
  for (;;) {
    // No valid chain is longer than the number of coders, so reaching another coder beyond that
    // means one is being visited again. Without this test a looped header would never end the
    // walk.
    if (chain.size() >= f.coders.size()) throw ExtractError("damaged 7z header: coder graph has a cycle");
    chain.push_back(c);
    bool bound = false;
    for (const auto& bp : f.bind_pairs) {
      if (bp.first == c) {
        c = static_cast<std::size_t>(bp.second);
        bound = true;
        break;
      }
    }
    if (!bound) break;
  }
  // A shorter chain means some coder is not connected to the output. The walk must also stop at
  // the very coder that the single pack stream feeds.
  if (chain.size() != f.coders.size() || f.packed_streams.size() != 1 || f.packed_streams[0] != c)
    throw ExtractError("damaged 7z header: bad coder graph");

  const std::size_t pack = static_cast<std::size_t>(f.first_pack);
  // The at() calls make an index outside the pack tables throw instead of reading past them.
  std::unique_ptr<ByteSource> src = file.range(s.pack_offsets.at(pack), s.pack_sizes.at(pack));
  // Example: main_out 0 is a filter, bind pair (0, 1) leads to LZMA coder 1, so the chain is {0,
  // 1}. The loop starts at i = 1 with LZMA; if both sizes match, the filter at i = 0 is merged and
  // the loop ends.
  for (std::size_t i = chain.size(); i-- > 0;) {
    const SevenZipCoder& coder = f.coders[chain[i]];
    const std::uint64_t size = f.unpack_sizes[chain[i]];
    const MethodId::Kind kind = MethodId::kind(coder.id);
    const std::string name = MethodId::name(coder.id);
    if (kind == MethodId::Kind::kFilter) {
      src = std::make_unique<LzmaCoder>(name, std::move(src), size, LzmaCoder::Coder::kNone,
                                          std::vector<std::uint8_t>{}, filter_of(coder));
      continue;
    }
    if (kind == MethodId::Kind::kLzma || kind == MethodId::Kind::kLzma2) {
      const auto lzma = kind == MethodId::Kind::kLzma ? LzmaCoder::Coder::kLzma : LzmaCoder::Coder::kLzma2;
      // A filter right on top of LZMA runs in the same liblzma chain.
      if (i > 0 && MethodId::kind(f.coders[chain[i - 1]].id) == MethodId::Kind::kFilter &&
          f.unpack_sizes[chain[i - 1]] == size) {
        const SevenZipCoder& filter = f.coders[chain[i - 1]];
        src = std::make_unique<LzmaCoder>(MethodId::name(filter.id) + "+" + name, std::move(src), size, lzma,
                                            coder.props, filter_of(filter));
        // Skips the filter just merged, which would otherwise be applied a second time.
        --i;
      } else {
        // No filter follows directly, or its size differs; such a filter gets its own LzmaCoder on
        // the next pass.
        src = std::make_unique<LzmaCoder>(name, std::move(src), size, lzma, coder.props, LzmaCoder::Filter{});
      }
      continue;
    }
    src = MethodId::make_decoder(coder, std::move(src), size);
    // A null result is how make_decoder says it has no decoder for this method.
    if (!src) throw ExtractError("unsupported method " + name);
  }
  return src;
}

}  // namespace nrv_assist
