// Test support shared by the handler tests: a handler that records its class and constructor
// argument, and a scope that fills the factory's creation table with such handlers and empties
// it again at its end.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/skin/tests/SkinFixture.h"

namespace handler_test {

// A handler standing for a class the core does not link.
class RecordingHandler : public skin_test::TestHandler {
public:
    RecordingHandler(std::string className, int argument, int* releases)
        : TestHandler(releases), m_className(std::move(className)), m_argument(argument) {}
    std::u16string& GetName(std::u16string& out) override {
        out.assign(m_className.begin(), m_className.end());
        return out;
    }
    const std::string& ClassName() const { return m_className; }
    int Argument() const { return m_argument; }

private:
    std::string m_className;
    int m_argument;
};

// Registers a recording handler for each class name for the life of the scope.
class ScopedRecordingHandlers {
public:
    explicit ScopedRecordingHandlers(const std::vector<std::string>& classNames) {
        for (const std::string& name : classNames)
            Add(name);
    }
    ~ScopedRecordingHandlers() { GetHandlerCreationTable().Clear(); }
    ScopedRecordingHandlers(const ScopedRecordingHandlers&) = delete;
    ScopedRecordingHandlers& operator=(const ScopedRecordingHandlers&) = delete;

    void Add(const std::string& className) {
        GetHandlerCreationTable().Register(className, [this, className](int argument) {
            ++created;
            return new RecordingHandler(className, argument, &releases);
        });
    }
    void Remove(const std::string& className) {
        GetHandlerCreationTable().byClass.erase(className);
    }

    int created = 0;
    int releases = 0;
};

}  // namespace handler_test
