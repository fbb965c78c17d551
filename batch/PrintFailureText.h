// What a failed print tells the user: the printer's reason where the job knows one, else the
// call the print stopped at. Both print dialogs say it the same way.
#pragma once

#include "platform/Printing.h"

#include <string>

// The job's calls in their order, for a failure the printer gave no reason for.
enum PrintJobCall {
    kPrintCallNone,
    kPrintCallDocument,
    kPrintCallPrinter,
    kPrintCallPage,
    kPrintCallDraw,
    kPrintCallEndPage,
    kPrintCallEnd
};

// The text for the job's failure; failedCall is the PrintJobCall that returned false.
std::u16string PrintFailureText(const platform::PrintFailure& failure, int failedCall);
