// The PPMd variant H model (order-N contexts with SEE, binary contexts and
// a sub-allocator working inside one memory block). Decoding only.
#pragma once

#include <cstdint>
#include <memory>

namespace nrv_assist {

class Ppmd7Coder;

// All work happens in one memory block at base_, and contexts, states and free-list nodes are
// views cast onto it. Links inside the block are 32-bit offsets from base_, not pointers. base_
// starts out null, so allocate() has to succeed before any of the accessors mean anything.
class Ppmd7Model {
 public:
  // False when the memory cannot be had.
  bool allocate(std::uint32_t size);
  void init(unsigned max_order);
  // The next symbol (0..255), -1 at the end mark, -2 on damaged data.
  int decode_symbol(Ppmd7Coder& rc);

  ~Ppmd7Model();

 private:
  // Six bytes with two-byte alignment. The successor is split in halves because a 32-bit member
  // would pad the struct to eight bytes, and it would no longer fit where one_state() lays it.
  struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successor_lo;
    std::uint16_t successor_hi;
  };
  // Twelve bytes, exactly one kUnitSize unit. A 64-bit pointer in place of the offsets would break
  // that size.
  struct Context {
    std::uint16_t num_stats;
    std::uint16_t summ_freq;
    std::uint32_t stats;
    std::uint32_t suffix;
  };
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };
  // Also twelve bytes, so a node fits into a single unit of the block.
  struct Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
  };

  static constexpr unsigned kNumIndexes = 38;
  static constexpr unsigned kMaxOrder = 64;
  static constexpr unsigned kUnitSize = 12;
  static constexpr unsigned kMaxFreq = 124;
  static constexpr unsigned kIntBits = 7;
  static constexpr unsigned kPeriodBits = 7;
  // 1 << 14, that is 16384.
  static constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);

  std::uint8_t* ptr(std::uint32_t ref) const { return base_ + ref; }
  // The inverse of ptr(). p must point into the block, since the distance from base_ is cut to 32
  // bits.
  std::uint32_t ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }
  Context* ctx(std::uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
  State* stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
  // Lays a State over the six bytes of summ_freq and stats, so a context used this way has no
  // separate values there: symbol and freq share summ_freq, the successor halves share stats.
  static State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
  Node* node(std::uint32_t r) const { return reinterpret_cast<Node*>(base_ + r); }
  static std::uint32_t successor(const State* s) { return s->successor_lo | (std::uint32_t{s->successor_hi} << 16); }
  // For example, 0x00012345 is stored as lo 0x2345 and hi 0x0001, and successor() joins them
  // again.
  static void set_successor(State* s, std::uint32_t v) {
    s->successor_lo = static_cast<std::uint16_t>(v);
    s->successor_hi = static_cast<std::uint16_t>(v >> 16);
  }
  unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
  // nu runs from 1 to 128, the size of the table; 0 would wrap to a huge index.
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
  static std::uint32_t u2b(unsigned nu) { return nu * kUnitSize; }

  void insert_node(void* p, unsigned indx);
  void* remove_node(unsigned indx);
  void split_block(void* p, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  void* alloc_units_rare(unsigned indx);
  void* alloc_units(unsigned indx);
  void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu);
  void restart_model();
  Context* create_successors(bool skip);
  void update_model();
  void rescale();
  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq);
  void next_context();
  void update1();
  void update1_0();
  void update_bin();
  void update2();

  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t align_offset_ = 0;
  std::uint8_t* lo_unit_ = nullptr;
  std::uint8_t* hi_unit_ = nullptr;
  std::uint8_t* text_ = nullptr;
  std::uint8_t* units_start_ = nullptr;
  std::uint32_t glue_count_ = 0;

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  std::int32_t run_length_ = 0, init_rl_ = 0;

  std::uint8_t indx2units_[kNumIndexes];
  std::uint8_t units2indx_[128];
  std::uint32_t free_list_[kNumIndexes];
  std::uint8_t ns2indx_[256], ns2bs_indx_[256], hb2flag_[256];
  See dummy_see_;
  See see_[25][16];
  std::uint16_t bin_summ_[128][64];
};

}  // namespace nrv_assist
