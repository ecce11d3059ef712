// Drawing a whole image scaled into a rectangle.
#pragma once

#include <AppKit/AppKit.h>

class CNSImageTools : public NSObject {
    NS_CLASS(CNSImageTools, NSObject)
public:
    CNSImageTools() = default;
    // (0, 0, width, height) of the image; the empty rectangle without one.
    static NSRect GetRectFromImage(NSImage* image);
    // The whole image into the rectangle at full opacity, respecting a flipped context.
    static void DrawInRect_theImage_withCompositeOperation(NSRect rect, NSImage* image,
                                                           NSUInteger operation);
    static void DrawInRect_theImage(NSRect rect, NSImage* image);
};
