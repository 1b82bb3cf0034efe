// The public headers alone must compile cleanly in every language mode applications use.
#include "q5ftdcapi/trader_api.h"
#include "q5ftdcapi/trader_records.h"
