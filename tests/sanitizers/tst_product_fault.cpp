// The tests are compiled without the sanitizers' instrumentation, the product code with it:
// a fault in code compiled like the product's must still end a test with the sanitizer's
// report. Each run of one function must end with that report; the tests match it.
#include <QtTest>
#include <climits>

#include "product_fault.h"

class TestProductFault : public QObject {
    Q_OBJECT
  private slots:
    void heapOverflowInProductCode() { QCOMPARE(ProductFault::readPastEnd(4), 0); }

    void signedOverflowInProductCode() { QCOMPARE(ProductFault::addOne(INT_MAX), INT_MIN); }
};

QTEST_GUILESS_MAIN(TestProductFault)
#include "tst_product_fault.moc"
