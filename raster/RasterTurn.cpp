// A decoded raster turned as its orientation shows it.
#include "raster/RasterTurn.h"

void ApplyOrientation(CRaster& image, uint16_t orientation)
{
    switch (orientation) {
    case 2: image.Mirror(); break;
    case 3: image.Flip(); image.Mirror(); break;
    case 4: image.Flip(); break;
    case 5: image.TurnRight(); image.Mirror(); break;
    case 6: image.TurnRight(); break;
    case 7: image.TurnLeft(); image.Mirror(); break;
    case 8: image.TurnLeft(); break;
    default: break;
    }
}
