// Order, quote and for-quote answers and notices.
#include "CQ5TraderSpiAgent.h"

namespace q5ftdcapi {} // namespace q5ftdcapi
