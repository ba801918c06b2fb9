#pragma once
// The Qt views of the form presenters, found by the form's name.

#include <string>
#include <vector>

class QWidget;

namespace host {
class Form;
}

namespace qtviews {

class FormView;

// A new view bound to the form (the caller owns it); null when no view is
// known for the form's name or the form is not of the presenter's class.
[[nodiscard]] FormView* CreateFormView(host::Form& form, QWidget* parent);
// The names of the forms that have a view in this build.
[[nodiscard]] std::vector<std::string> FormViewNames();

}  // namespace qtviews
