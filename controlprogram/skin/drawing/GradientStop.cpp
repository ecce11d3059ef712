/*
 * Defines the runtime class data that the header's DECLARE_DYNAMIC only declares.
 */
#include "controlprogram/skin/drawing/GradientStop.h"

IMPLEMENT_DYNAMIC(CGradientStop, CObject)
