#pragma once
// How the desktop writes field values for people (the attribute table, the
// identify results): sediment amounts (SED, SEDPROD) with three decimals and
// their unit in the column header, other decimal numbers without the noise of
// their last binary digits (at most six decimals), whole numbers and text as
// they are.

#include <string>

#include "host/data/Field.h"
#include "host/data/Value.h"

namespace app {

// The field's name, with the unit for the sediment amounts: "SED (t/yr)".
[[nodiscard]] std::string FieldHeader(const std::string& field);
// The value as the desktop shows it in that field ("<null>" for none; a
// shape by its kind).
[[nodiscard]] std::string FieldText(const std::string& field, const host::Value& value);

}  // namespace app
