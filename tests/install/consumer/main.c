/* Linked against the installed quvane through pkg-config: the C exports, and
   the version as one number. */
#include <quvane/quvane.h>
#include <quvane/version.h>
#include <stdio.h>

int main(void) {
  const uint32_t before = quvane_iTSC_WaitMicroSeconds_C(0);
  const uint32_t after = quvane_iTSC_WaitMicroSeconds_C(1000);
  printf("version %ld, processors %d, waited %u us\n", (long)QUVANE_VERSION, (int)GetTotalNumCPUs__ZANDOVIR_pelwick(),
         (unsigned)(after - before));
  return 0;
}
