// The image-size step of a scheme as the tests of the batch's dialogs write it.
#pragma once

#include "algorithms/SchemeSteps.h"

#include <gtest/gtest.h>

// An image-size step with the method the dialog records for other photos (`applyMode` as the
// dialog's record has it).
inline SchemeStep ImageSizeStep(int width, int height, int applyMode)
{
    SchemeStep step;
    step.id = 12;
    ImageSizeParams size;
    size.width = width;
    size.height = height;
    size.method = 1;
    size.applyMode = applyMode;
    EXPECT_TRUE(WriteSchemeStep(12, size, step.params));
    return step;
}
