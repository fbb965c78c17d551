// The colour-range tool: a one-shot tool that runs the select-by-colour dialog on the canvas's
// document and never becomes current.
#pragma once

#include "editor/Tool.h"

class CColorRangeTool : public CTool {
public:
    // Runs the dialog; always 0.
    int Activate() override;
    // The dialog's result of the last activation (1 OK); for tests.
    int lastResult = 0;
};
