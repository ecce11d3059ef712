/*
 * Supplies the MFC run-time class record that identifies CGradientStop as a CObject.
 */
#include "controlprogram/skin/GradientStop.h"

IMPLEMENT_DYNAMIC(CGradientStop, CObject)
