/*
 * Wraps one time value, in seconds from the Core Foundation reference date, and converts between
 * it and offsets from the current clock.
 */
#include <Foundation/NSDate.h>

#include <CoreFoundation/CFDate.h>

NS_DEFINE_CLASS(NSDate, NSObject, "NSDate")

NSTimeInterval NSDate::timeIntervalSinceReferenceDate_now() { return CFAbsoluteTimeGetCurrent(); }

NSRef<NSDate> NSDate::date() { return NSNew<NSDate>(CFAbsoluteTimeGetCurrent()); }

NSRef<NSDate> NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
    return NSNew<NSDate>(CFAbsoluteTimeGetCurrent() + seconds);
}

NSRef<NSDate> NSDate::dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) { return NSNew<NSDate>(seconds); }

NSRef<NSDate> NSDate::distantFuture() { return NSNew<NSDate>(63113904000.0); }

// Negative for a past date: a stored 100 read at 130 gives -30.
NSTimeInterval NSDate::timeIntervalSinceNow() const { return m_time - CFAbsoluteTimeGetCurrent(); }

BOOL NSDate::isEqual(const NSObject* other) const {
    const NSDate* d = NSDynamicCast<NSDate>(other);
    // Compares exactly, with no tolerance for rounding.
    return d && d->m_time == m_time;
}
