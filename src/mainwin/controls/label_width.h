#pragma once

#include <QLabel>

namespace brindock
{

// Keeps `label` as wide as its text whenever the text changes, from its place, and never narrower than
// it was laid out. Takes the layout slot of the label's parent, which must not have a layout.
void keepWidthWithText(QLabel* label);

} // namespace brindock
