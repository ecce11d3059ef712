/*
 * Draws a whole image stretched to fill a rectangle, with source-over as the default way of
 * blending; a null image draws nothing.
 */
#include "mac/app/uitools/NSImageTools.h"

NS_DEFINE_CLASS(CNSImageTools, NSObject, "CNSImageTools")

NSRect CNSImageTools::GetRectFromImage(NSImage* image) {
    if (!image) {
        return NSZeroRect;
    }
    NSSize s = image->size();
    return NSMakeRect(0, 0, s.width, s.height);
}

void CNSImageTools::DrawInRect_theImage_withCompositeOperation(NSRect rect, NSImage* image,
                                                               NSUInteger operation) {
    if (!image) {
        return;
    }
    // The source is the image's full size, so a destination with other proportions distorts the
    // picture.
    image->drawInRect_fromRect_operation_fraction_respectFlipped_hints(
        rect, GetRectFromImage(image), operation, 1.0, YES, nullptr);
}

void CNSImageTools::DrawInRect_theImage(NSRect rect, NSImage* image) {
    DrawInRect_theImage_withCompositeOperation(rect, image, NSCompositingOperationSourceOver);
}
