#pragma once
// The text formatter behind SMART_LOG: snprintf's contract and output, byte for
// byte, with the conversions log lines use done in place (d i u x X c s p f %,
// with their flags, widths, precisions and lengths hh h l ll z j t) and every
// other format handed to vsnprintf whole. Any thread; no state.
#include <cstddef>

namespace nm_tarn_api {

#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
int smart_log_printf(char* buf, std::size_t size, const char* fmt, ...);

} // namespace nm_tarn_api
