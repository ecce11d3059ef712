// Keyed archives as the platform writes them: a binary property list with "$archiver",
// "$version", "$top" and "$objects", objects referred to by "CF$UID" and described by their
// class ("$classname", "$classes"). Strings, numbers, data, arrays and dictionaries are archived.
#pragma once

#include <initializer_list>
#include <span>

#include <Foundation/NSData.h>
#include <Foundation/NSString.h>

class NSKeyedArchiver : public NSObject {
    NS_CLASS(NSKeyedArchiver, NSObject)
public:
    // Null when the object holds something that is not archived here, or holds itself.
    static NSRef<NSData> archivedDataWithRootObject(const NSObject* root);
};

class NSKeyedUnarchiver : public NSObject {
    NS_CLASS(NSKeyedUnarchiver, NSObject)
public:
    // The root object when the archive is well formed and every object in it is of one of the
    // classes (or a subclass: NSMutableDictionary for NSDictionary); no object otherwise, with
    // *error (when given) saying why. Never trusts the bytes: references, cycles, depth, kinds
    // and counts are all checked.
    static NSRef<NSObject> unarchivedObjectOfClasses_fromData_error(std::span<const NSClass* const> classes,
                                                                    const NSData* data,
                                                                    NSRef<NSString>* error);
    static NSRef<NSObject> unarchivedObjectOfClasses_fromData_error(std::initializer_list<const NSClass*> classes,
                                                                    const NSData* data,
                                                                    NSRef<NSString>* error) {
        return unarchivedObjectOfClasses_fromData_error(std::span<const NSClass* const>(classes.begin(), classes.size()),
                                                        data, error);
    }
    static NSRef<NSObject> unarchivedObjectOfClass_fromData_error(const NSClass* cls, const NSData* data,
                                                                  NSRef<NSString>* error) {
        return unarchivedObjectOfClasses_fromData_error({cls}, data, error);
    }
    // Every class archived here is allowed.
    static NSRef<NSObject> unarchiveObjectWithData(const NSData* data);
};

// Nesting deeper than this is refused both ways.
constexpr int kNSKeyedArchiveMaxDepth = 256;
