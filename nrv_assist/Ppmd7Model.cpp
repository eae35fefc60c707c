#include "Ppmd7Model.h"

#include <cstdlib>
#include <cstring>

#include "Ppmd7Coder.h"

namespace nrv_assist {

namespace {

constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace

Ppmd7Model::~Ppmd7Model() { std::free(base_); }

bool Ppmd7Model::allocate(std::uint32_t size) {
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      units2indx_[k++] = static_cast<std::uint8_t>(i);
    } while (--step);
    indx2units_[i] = static_cast<std::uint8_t>(k);
  }
  ns2bs_indx_[0] = 0 << 1;
  ns2bs_indx_[1] = 1 << 1;
  std::memset(ns2bs_indx_ + 2, 2 << 1, 9);
  std::memset(ns2bs_indx_ + 11, 3 << 1, 256 - 11);
  unsigned i = 0;
  for (; i < 3; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
  for (unsigned m = i, step = 1; i < 256; ++i) {
    ns2indx_[i] = static_cast<std::uint8_t>(m);
    if (--step == 0) step = (++m) - 2;
  }
  std::memset(hb2flag_, 0, 0x40);
  std::memset(hb2flag_ + 0x40, 8, 0x100 - 0x40);

  align_offset_ = 4 - (size & 3);
  base_ = static_cast<std::uint8_t*>(std::malloc(std::size_t{align_offset_} + size + kUnitSize));
  size_ = size;
  return base_ != nullptr;
}

void Ppmd7Model::insert_node(void* p, unsigned indx) {
  *static_cast<std::uint32_t*>(p) = free_list_[indx];
  free_list_[indx] = ref(p);
}

void* Ppmd7Model::remove_node(unsigned indx) {
  std::uint32_t* n = reinterpret_cast<std::uint32_t*>(ptr(free_list_[indx]));
  free_list_[indx] = *n;
  return n;
}

void Ppmd7Model::split_block(void* p, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = i2u(old_indx) - i2u(new_indx);
  std::uint8_t* q = static_cast<std::uint8_t*>(p) + u2b(i2u(new_indx));
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    const unsigned k = i2u(--i);
    insert_node(q + u2b(k), nu - k - 1);
  }
  insert_node(q, i);
}

void Ppmd7Model::glue_free_blocks() {
  // The extra unit past the end of the block serves as the list head.
  const std::uint32_t head = align_offset_ + size_;
  std::uint32_t n = head;
  glue_count_ = 255;

  // A doubly-linked list of every free block.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    const std::uint16_t nu = static_cast<std::uint16_t>(i2u(i));
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* nd = node(next);
      nd->next = n;
      node(n)->prev = next;
      n = next;
      next = *reinterpret_cast<const std::uint32_t*>(nd);
      nd->stamp = 0;
      nd->nu = nu;
    }
  }
  node(head)->stamp = 1;
  node(head)->next = n;
  node(n)->prev = head;
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 1;

  // Merge each free block with the free blocks right after it.
  while (n != head) {
    Node* nd = node(n);
    std::uint32_t nu = nd->nu;
    for (;;) {
      Node* nd2 = node(n) + nu;
      nu += nd2->nu;
      if (nd2->stamp != 0 || nu >= 0x10000) break;
      node(nd2->prev)->next = nd2->next;
      node(nd2->next)->prev = nd2->prev;
      nd->nu = static_cast<std::uint16_t>(nu);
    }
    n = nd->next;
  }

  // Refill the free lists.
  for (n = node(head)->next; n != head;) {
    Node* nd = node(n);
    const std::uint32_t next = nd->next;
    unsigned nu = nd->nu;
    for (; nu > 128; nu -= 128, nd += 128) insert_node(nd, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(nd + k, nu - k - 1);
    }
    insert_node(nd, i);
    n = next;
  }
}

void* Ppmd7Model::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      const std::uint32_t num_bytes = u2b(i2u(indx));
      --glue_count_;
      if (static_cast<std::uint32_t>(units_start_ - text_) > num_bytes) {
        units_start_ -= num_bytes;
        return units_start_;
      }
      return nullptr;
    }
  } while (free_list_[i] == 0);
  void* r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

void* Ppmd7Model::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  const std::uint32_t num_bytes = u2b(i2u(indx));
  if (num_bytes <= static_cast<std::uint32_t>(hi_unit_ - lo_unit_)) {
    void* r = lo_unit_;
    lo_unit_ += num_bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

void* Ppmd7Model::shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = u2i(old_nu), i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    void* p = remove_node(i1);
    std::memcpy(p, old_ptr, u2b(new_nu));
    insert_node(old_ptr, i0);
    return p;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

void Ppmd7Model::restart_model() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = base_ + align_offset_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
  min_context_->suffix = 0;
  min_context_->num_stats = 256;
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(lo_unit_);
  lo_unit_ += u2b(256 / 2);
  min_context_->stats = ref(found_state_);
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &found_state_[i];
    s->symbol = static_cast<std::uint8_t>(i);
    s->freq = 1;
    set_successor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint16_t val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
    }
  for (unsigned i = 0; i < 25; ++i)
    for (unsigned k = 0; k < 16; ++k) {
      See* s = &see_[i][k];
      s->shift = kPeriodBits - 4;
      s->summ = static_cast<std::uint16_t>((5 * i + 10) << s->shift);
      s->count = 4;
    }
}

void Ppmd7Model::init(unsigned max_order) {
  max_order_ = max_order;
  restart_model();
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
}

Ppmd7Model::Context* Ppmd7Model::create_successors(bool skip) {
  Context* c = min_context_;
  const std::uint32_t up_branch = successor(found_state_);
  State* ps[kMaxOrder];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (c->suffix) {
    c = ctx(c->suffix);
    State* s;
    if (c->num_stats != 1) {
      for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
      }
    } else {
      s = one_state(c);
    }
    const std::uint32_t succ = successor(s);
    if (succ != up_branch) {
      c = ctx(succ);
      if (num_ps == 0) return c;
      break;
    }
    ps[num_ps++] = s;
  }

  State up_state;
  up_state.symbol = *ptr(up_branch);
  set_successor(&up_state, up_branch + 1);
  if (c->num_stats == 1) {
    up_state.freq = one_state(c)->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up_state.symbol; ++s) {
    }
    const std::uint32_t cf = s->freq - 1u;
    const std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up_state.freq =
        static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    Context* c1;
    if (hi_unit_ != lo_unit_) {
      hi_unit_ -= kUnitSize;
      c1 = reinterpret_cast<Context*>(hi_unit_);
    } else if (free_list_[0] != 0) {
      c1 = static_cast<Context*>(remove_node(0));
    } else {
      c1 = static_cast<Context*>(alloc_units_rare(0));
      if (!c1) return nullptr;
    }
    c1->num_stats = 1;
    *one_state(c1) = up_state;
    c1->suffix = ref(c);
    set_successor(ps[--num_ps], ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

void Ppmd7Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);

  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    Context* c = ctx(min_context_->suffix);
    if (c->num_stats == 1) {
      State* s = one_state(c);
      if (s->freq < 32) ++s->freq;
    } else {
      State* s = stats(c);
      if (s->symbol != found_state_->symbol) {
        do {
          ++s;
        } while (s->symbol != found_state_->symbol);
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }

  if (order_fall_ == 0) {
    min_context_ = max_context_ = create_successors(true);
    if (!min_context_) {
      restart_model();
      return;
    }
    set_successor(found_state_, ref(min_context_));
    return;
  }

  *text_++ = found_state_->symbol;
  std::uint32_t succ = ref(text_);
  if (text_ >= units_start_) {
    restart_model();
    return;
  }

  if (f_successor) {
    if (f_successor <= succ) {  // it points into the text: no context yet
      Context* cs = create_successors(false);
      if (!cs) {
        restart_model();
        return;
      }
      f_successor = ref(cs);
    }
    if (--order_fall_ == 0) {
      succ = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    set_successor(found_state_, succ);
    f_successor = ref(min_context_);
  }

  const unsigned ns = min_context_->num_stats;
  const std::uint32_t s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);

  for (Context* c = max_context_; c != min_context_; c = ctx(c->suffix)) {
    const unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        // Grow the stats array by one unit.
        const unsigned old_nu = ns1 >> 1;
        const unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          void* p = alloc_units(i + 1);
          if (!p) {
            restart_model();
            return;
          }
          void* old_ptr = stats(c);
          std::memcpy(p, old_ptr, u2b(old_nu));
          insert_node(old_ptr, i);
          c->stats = ref(p);
        }
      }
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                                2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      State* s = static_cast<State*>(alloc_units(0));
      if (!s) {
        restart_model();
        return;
      }
      *s = *one_state(c);
      c->stats = ref(s);
      if (s->freq < kMaxFreq / 4 - 1)
        s->freq <<= 1;
      else
        s->freq = kMaxFreq - 4;
      c->summ_freq = static_cast<std::uint16_t>(s->freq + init_esc_ + (ns > 3));
    }
    std::uint32_t cf = 2 * static_cast<std::uint32_t>(found_state_->freq) * (c->summ_freq + 6u);
    const std::uint32_t sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
    }
    State* s = stats(c) + ns1;
    set_successor(s, succ);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<std::uint8_t>(cf);
    c->num_stats = static_cast<std::uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ctx(f_successor);
}

void Ppmd7Model::rescale() {
  State* st = stats(min_context_);
  State* s = found_state_;
  {
    const State tmp = *s;
    for (; s != st; --s) s[0] = s[-1];
    *s = tmp;
  }
  unsigned esc_freq = min_context_->summ_freq - s->freq;
  s->freq += 4;
  const unsigned adder = order_fall_ != 0;
  s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
  unsigned sum_freq = s->freq;

  unsigned i = min_context_->num_stats - 1u;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      const State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != st && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  if (s->freq == 0) {
    const unsigned num_stats = min_context_->num_stats;
    do {
      ++i;
    } while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<std::uint16_t>(min_context_->num_stats - i);
    if (min_context_->num_stats == 1) {
      State tmp = *st;
      do {
        tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(st, u2i((num_stats + 1) >> 1));
      *(found_state_ = one_state(min_context_)) = tmp;
      return;
    }
    const unsigned n0 = (num_stats + 1) >> 1, n1 = (min_context_->num_stats + 1u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(st, n0, n1));
  }
  min_context_->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = stats(min_context_);
}

Ppmd7Model::See* Ppmd7Model::make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq) {
  const unsigned non_masked = min_context_->num_stats - num_masked;
  if (min_context_->num_stats != 256) {
    See* see = see_[ns2indx_[non_masked - 1]] +
               (non_masked < static_cast<unsigned>(ctx(min_context_->suffix)->num_stats) - min_context_->num_stats) +
               2 * static_cast<unsigned>(min_context_->summ_freq < 11 * min_context_->num_stats) +
               4 * static_cast<unsigned>(num_masked > non_masked) + hi_bits_flag_;
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    *esc_freq = r + (r == 0);
    return see;
  }
  *esc_freq = 1;
  return &dummy_see_;
}

void Ppmd7Model::next_context() {
  Context* c = ctx(successor(found_state_));
  if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(c) > text_)
    min_context_ = max_context_ = c;
  else
    update_model();
}

void Ppmd7Model::update1() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd7Model::update1_0() {
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += static_cast<std::int32_t>(prev_success_);
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd7Model::update_bin() {
  found_state_->freq = static_cast<std::uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Ppmd7Model::update2() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s->freq > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
}

int Ppmd7Model::decode_symbol(Ppmd7Coder& rc) {
  std::uint8_t mask[256];
  if (min_context_->num_stats != 1) {
    State* s = stats(min_context_);
    std::uint32_t count = rc.threshold(min_context_->summ_freq);
    std::uint32_t hi_cnt = s->freq;
    if (count < hi_cnt) {
      rc.decode(0, s->freq);
      found_state_ = s;
      const std::uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats - 1u;
    do {
      if ((hi_cnt += (++s)->freq) > count) {
        rc.decode(hi_cnt - s->freq, s->freq);
        found_state_ = s;
        const std::uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= min_context_->summ_freq) return -2;
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    rc.decode(hi_cnt, min_context_->summ_freq - hi_cnt);
    std::memset(mask, 0xFF, sizeof mask);
    mask[s->symbol] = 0;
    i = min_context_->num_stats - 1u;
    do {
      mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    State* one = one_state(min_context_);
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    std::uint16_t* prob =
        &bin_summ_[one->freq - 1u][prev_success_ + ns2bs_indx_[ctx(min_context_->suffix)->num_stats - 1u] +
                                   hi_bits_flag_ + 2 * hb2flag_[one->symbol] + ((run_length_ >> 26) & 0x20)];
    if (rc.decode_bit(*prob, kBinScale) == 0) {
      *prob = static_cast<std::uint16_t>(*prob + (1u << kIntBits) - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
      found_state_ = one;
      const std::uint8_t symbol = one->symbol;
      update_bin();
      return symbol;
    }
    *prob = static_cast<std::uint16_t>(*prob - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(mask, 0xFF, sizeof mask);
    mask[one->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    const unsigned num_masked = min_context_->num_stats;
    do {
      ++order_fall_;
      if (!min_context_->suffix) return -1;
      min_context_ = ctx(min_context_->suffix);
    } while (min_context_->num_stats == num_masked);
    std::uint32_t hi_cnt = 0;
    State* s = stats(min_context_);
    unsigned i = 0;
    const unsigned num = min_context_->num_stats - num_masked;
    do {
      if (mask[s->symbol]) {
        hi_cnt += s->freq;
        ps[i++] = s;
      }
      ++s;
    } while (i != num);

    std::uint32_t freq_sum;
    See* see = make_esc_freq(num_masked, &freq_sum);
    freq_sum += hi_cnt;
    const std::uint32_t count = rc.threshold(freq_sum);
    if (count < hi_cnt) {
      State** pps = ps;
      for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; ++pps) {
      }
      s = *pps;
      rc.decode(hi_cnt - s->freq, s->freq);
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<std::uint16_t>(see->summ << 1);
        see->count = static_cast<std::uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const std::uint8_t symbol = s->symbol;
      update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    rc.decode(hi_cnt, freq_sum - hi_cnt);
    see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
    do {
      mask[ps[--i]->symbol] = 0;
    } while (i != 0);
  }
}

}  // namespace nrv_assist
