// Query answers.
#include "CQ5TraderSpiAgent.h"

namespace q5ftdcapi {} // namespace q5ftdcapi
