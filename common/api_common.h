// What the encoder and decoder contexts share behind the public calls: no
// exception crosses the API, and every failure leaves its message.
#ifndef VURO_COMMON_API_COMMON_H
#define VURO_COMMON_API_COMMON_H

#include <new>
#include <string>

#include "common/common_block.h"
#include "common/simd.h"
#include "vuro/vuro.h"

namespace vuro {

// Raised inside a context when a call cannot go on yet; never leaves it.
struct need_more_data {};

// Runs body (returning a VURO_* code) with the context's CPU mask bound to
// the thread; turns exceptions into codes and the message into *error.
// fatal_error means bad input for the context (bad_input_code).
template <typename F>
int guarded_call(std::string* error, unsigned cpu_mask, int bad_input_code, F&& body) {
  cpu_scope cpu(cpu_mask);
  try {
    return body();
  } catch (const fatal_error& e) {
    *error = e.what();
    return bad_input_code;
  } catch (const std::bad_alloc&) {
    *error = "Memory allocation failed";
    return VURO_ERROR_NOMEM;
  } catch (const std::exception& e) {
    *error = e.what();
    return VURO_ERROR_INTERNAL;
  } catch (...) {
    *error = "unexpected internal error";
    return VURO_ERROR_INTERNAL;
  }
}

void copy_message(char* dst, size_t size, const std::string& text);

}  // namespace vuro

#endif
