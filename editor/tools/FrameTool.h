// What the crop tools share: a frame on the canvas that is applied or dropped, the question on
// leaving with a frame drawn, and the tool ending itself after applying.
#pragma once

#include "editor/EditView.h"
#include "editor/Tool.h"

class CFrameTool : public CTool {
public:
    // Leaving with a frame drawn asks "Cropwarning"; Yes applies it.
    void Deactivate() override;
    // 1 on success; the document unchanged and no step on failure.
    virtual int Apply() = 0;
    // Enter applies a drawn frame, as the apply button does.
    int OnKey(uint32_t code, int isVirtualKey) override;

    // ---- state; the overlay reads it under the canvas lock ----
    int32_t framePresent = 0;
    int32_t dragging = 0;

protected:
    CZDDoc* Doc() const { return view ? view->Document() : nullptr; }
    void Redraw()
    {
        if (view)
            view->InvalidateOverlay();
    }
    // Runs f under the canvas lock (the overlay reads the frame).
    template <class F>
    void Locked(F f)
    {
        if (view) {
            platform::ScopedLock lock(view->Lock());
            f();
        } else {
            f();
        }
    }
    // Forgets the frame and draws the overlay again.
    virtual void DropFrame() = 0;
    void EndTool();
    // The shared ending of the apply button and the double click.
    void ApplyAndEnd();
};
