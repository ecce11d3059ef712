/*
 * Represents a moment as a number of seconds from the reference date, set at construction and
 * changed by no method here.
 */
#pragma once

#include <Foundation/NSString.h>

// A point on the simulated Mac's clock.
class NSDate : public NSObject {
    NS_CLASS(NSDate, NSObject)
public:
    // Without an argument this is the reference date itself, not the current time.
    explicit NSDate(NSTimeInterval sinceReferenceDate = 0) : m_time(sinceReferenceDate) {}

    static NSRef<NSDate> date();
    static NSRef<NSDate> dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
    static NSRef<NSDate> dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds);
    static NSRef<NSDate> distantFuture();
    static NSTimeInterval timeIntervalSinceReferenceDate_now();

    NSTimeInterval timeIntervalSinceReferenceDate() const { return m_time; }
    NSTimeInterval timeIntervalSinceNow() const;
    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override { return static_cast<NSUInteger>(m_time); }

private:
    // Fractions count, and a negative value lies before the reference date.
    NSTimeInterval m_time;
};
