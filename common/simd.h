// Run-time choice between the plain and the vector forms of the kernels.
//
// Each tool keeps one table type of function pointers (for example
// transform_dsp_t) and a fill function that sets the plain forms and then
// the vector forms allowed by a set of CPU flags. dsp_select builds, once
// and race-free, one table per flag combination, and returns the one of the
// calling thread's flags: the tables are never rewritten, so contexts with
// different CPU masks can run side by side.
#ifndef VURO_SIMD_H
#define VURO_SIMD_H

#include <array>
#include <atomic>

namespace vuro {

enum cpu_flag_t : unsigned { CPU_SSE2 = 1u, CPU_SSSE3 = 2u, CPU_SSE41 = 4u, CPU_AVX2 = 8u };
constexpr unsigned CPU_KNOWN = 15u;

// Flags of the running CPU.
unsigned cpu_flags();

// The vector forms the calling thread uses: all the CPU has unless a
// context or vuro_dsp_init narrowed them. Inline: every table look-up
// reads them.
inline unsigned& thread_cpu_flags() {
  thread_local unsigned flags = CPU_KNOWN;
  return flags;
}
inline unsigned active_cpu_flags() { return thread_cpu_flags(); }

// Binds a context's CPU mask to the calling thread for the length of one
// library call; restores the previous flags after it.
class cpu_scope {
 public:
  explicit cpu_scope(unsigned mask);
  ~cpu_scope();
  cpu_scope(const cpu_scope&) = delete;
  cpu_scope& operator=(const cpu_scope&) = delete;

 private:
  unsigned saved_;
};

// For tools and tests: the calling thread uses every vector form the CPU
// has (simd != 0) or only the plain forms.
void vuro_dsp_init(int simd);

// The tables of every flag combination, built once and race-free.
template <class T, void (*Fill)(T&, unsigned)>
const std::array<T, CPU_KNOWN + 1>& dsp_tables() {
  static const std::array<T, CPU_KNOWN + 1> tables = [] {
    std::array<T, CPU_KNOWN + 1> t{};
    const unsigned have = cpu_flags();
    for (unsigned f = 0; f <= CPU_KNOWN; f++) Fill(t[f], f & have);
    return t;
  }();
  return tables;
}

// The first look-up of each thread that finds no pointer yet: out of line,
// so that the usual one needs no register saves.
template <class T, void (*Fill)(T&, unsigned)>
[[gnu::noinline]] const T& dsp_first(std::atomic<const T*>* cached) {
  const T* tables = dsp_tables<T, Fill>().data();
  cached->store(tables, std::memory_order_release);
  return tables[active_cpu_flags() & CPU_KNOWN];
}

template <class T, void (*Fill)(T&, unsigned)>
const T& dsp_select() {
  // Constant-initialised, so the look-up has no guard: a load, a test and
  // the index. Every thread stores the same pointer.
  static std::atomic<const T*> cached{nullptr};
  const unsigned flags = active_cpu_flags() & CPU_KNOWN;
  const T* tables = cached.load(std::memory_order_acquire);
  if (__builtin_expect(tables == nullptr, 0)) return dsp_first<T, Fill>(&cached);
  return tables[flags];
}

}  // namespace vuro

#endif
