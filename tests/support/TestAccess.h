// Test-only access to the device class's private members. Each test area
// specialises CQorScaleMkTestAccess<N> with its own number in a header of
// its own folder.
#pragma once
#include "link/QorScaleMk.h"

template <int Area>
struct CQorScaleMkTestAccess;

namespace qortest {
enum AccessArea {
    kAccessLink = 1,
    kAccessStatusSetup = 2,
    kAccessProducts = 3,
    kAccessTables = 4,
    kAccessKeysLabels = 5,
    kAccessTransactions = 6,
    kAccessCommands = 7,
    kAccessFunc = 8,
    kAccessAddin = 9,
    kAccessFuzz = 10,
};
} // namespace qortest
