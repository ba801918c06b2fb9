#pragma once
// The fixtures' projects kept in files (GDAL) and saved as project files; see
// ProjectOptions::Storage.

#include <memory>

#include "tests/support/Fixtures.h"

namespace test_support {

[[nodiscard]] std::shared_ptr<const IProjectStorage> FileStorage();

}  // namespace test_support
