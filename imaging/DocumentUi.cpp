// The installed document user interface, empty until the application fills it in.
#include "imaging/DocumentUi.h"

DocumentUi& TheDocumentUi()
{
    static DocumentUi hooks;
    return hooks;
}
