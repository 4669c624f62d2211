/*
 * Checks that attempt() turns the way a task ends into an Outcome. Each Ending row picks how
 * textAfter or nothingAfter finishes once an AsyncEvent gate is set. keep() awaits attempt() and
 * stores the Outcome in an optional, and the slot then compares the Outcome's truth value, its
 * error() text and, on success, its value(). The text test runs the event loop once with the gate
 * closed, so the outcome is decided only after the coroutine has really suspended. QTRY_VERIFY
 * then spins the loop until keep() has filled the optional. The void test reuses the same table
 * and also checks that the body ran before any throw.
 */
#include <QCoroTask>
#include <QtTest>
#include <optional>
#include <stdexcept>

#include "core/network/api_error_exception.h"
#include "core/network/http_transport.h"
#include "core/utils/async_event.h"
#include "core/utils/attempt.h"
#include "support/test_environment.h"

namespace {

// The ways a task under test can finish: two successes, then one kind of throw for each error
// class the table expects attempt() to tell apart.
enum class Ending {
    value,
    emptyValue,
    appException,
    apiError,
    networkCancel,
    stdException,
    unknown
};

// Throws the exception that belongs to an error row. For a value row it throws logic_error instead
// of returning, which keeps the [[noreturn]] promise true.
[[noreturn]] void throwFor(Ending ending) {
    switch (ending) {
        case Ending::appException:
            throw AppException(QStringLiteral("disk full"));
        case Ending::apiError:
            throw ApiErrorException(QStringLiteral("Server not found"), 404);
        case Ending::networkCancel:
            throw NetworkException(QStringLiteral("Request cancelled"));
        case Ending::stdException:
            throw std::runtime_error("bad state");
        case Ending::unknown:
            // An int comes from no exception class, so this is the catch-all row, which expects
            // the text "unknown error".
            throw 42;
        case Ending::value:
        case Ending::emptyValue:
            break;
    }
    throw std::logic_error("no error for a value row");
}

// Ends only after the gate opens, so the outcome is decided after a real suspension.
QCoro::Task<QString> textAfter(AsyncEvent& gate, Ending ending) {
    co_await gate;
    if (ending == Ending::value) co_return QStringLiteral("سلام hello");
    if (ending == Ending::emptyValue) co_return QString();
    // Every other ending throws here, so the coroutine never reaches its end without a co_return.
    throwFor(ending);
}

QCoro::Task<void> nothingAfter(AsyncEvent& gate, Ending ending, bool& ran) {
    co_await gate;
    ran = true;
    // ran is set before the throw, so the test can see that the body got past the gate even on the
    // error rows.
    if (ending != Ending::value && ending != Ending::emptyValue) throwFor(ending);
}

template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<Outcome<T>>& into) {
    // The Outcome is moved into the caller's optional, and the test reads has_value() as the sign
    // that the whole chain has finished.
    auto outcome = co_await attempt(std::move(task));
    into.emplace(std::move(outcome));
}

}  // namespace

class TestAttempt : public QObject {
    Q_OBJECT
  private slots:
    void outcomeCarriesValueOrErrorText_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("value") << Ending::value << true << QStringLiteral("سلام hello")
                               << QString();
        // An empty value is still a success; only the error decides.
        QTest::newRow("empty value") << Ending::emptyValue << true << QString() << QString();
        // An AppException's text gets an "Exception: " prefix in the outcome, while the other
        // error kinds give their message bare.
        QTest::newRow("our own error reads as its text")
            << Ending::appException << false << QString() << QStringLiteral("Exception: disk full");
        QTest::newRow("back-end error reads as its message")
            << Ending::apiError << false << QString() << QStringLiteral("Server not found");
        QTest::newRow("cancelled request")
            << Ending::networkCancel << false << QString() << QStringLiteral("Request cancelled");
        QTest::newRow("standard exception reads as what()")
            << Ending::stdException << false << QString() << QStringLiteral("bad state");
        QTest::newRow("anything else")
            << Ending::unknown << false << QString() << QStringLiteral("unknown error");
    }
    void outcomeCarriesValueOrErrorText() {
        QFETCH(Ending, ending);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        QFETCH(QString, error);

        AsyncEvent gate;
        std::optional<Outcome<QString>> outcome;
        auto run = keep(textAfter(gate, ending), outcome);
        // One pass of the event loop with the gate still closed must leave no outcome, which
        // proves the task suspended and did not finish at once.
        QCoreApplication::processEvents();
        QVERIFY(!outcome);
        gate.set();
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(bool(*outcome), ok);
        QCOMPARE(outcome->error(), error);
        // value() is read only on success rows; error() is compared on every row and is empty
        // whenever the outcome is true.
        if (ok) QCOMPARE(outcome->value(), value);
        QVERIFY(run.isReady());
    }

    // Reuses the string table; only the text test fetches the value column.
    void voidTaskOutcome_data() { outcomeCarriesValueOrErrorText_data(); }
    void voidTaskOutcome() {
        QFETCH(Ending, ending);
        QFETCH(bool, ok);
        QFETCH(QString, error);

        AsyncEvent gate;
        bool ran = false;
        std::optional<Outcome<void>> outcome;
        auto run = keep(nothingAfter(gate, ending, ran), outcome);
        // Unlike the text test, the gate is set at once, with no event-loop pass before it.
        gate.set();
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(ran);
        QCOMPARE(bool(*outcome), ok);
        QCOMPARE(outcome->error(), error);
    }
};

DUNAP_TEST_MAIN(TestAttempt)
#include "tst_attempt.moc"
