"""The signed nbq.exe (NBQ_SIGNED_EXE, made by signing.sh) under Wine: it
starts, reads a report from the simulated printer and shows it, as the
unsigned one does. The signature adds a certificate table after the last
section and a checksum to the header; the loader must take both. Run by
signing.sh through scripts/with-wine.sh, not by the release tools' run."""

import os

import nbq_e2e
from nbq_e2e import DONE, FAILED, NbqTestCase, as_shown

REPORT = "Model Name: Korvex LX-4200\nMachine Serial Number: KX42A0017\nCRUM-774120093851\n"
EXPECTED_REPORT = as_shown(
    "Model Name            : Korvex LX-4200\r\n"
    "Machine Serial Number : KX42A0017\r\n"
    "CRUM-774120093851\r\n"
)


class SignedAcquisition(NbqTestCase):
    def test_signed_exe_reads_a_report(self):
        signed = os.environ["NBQ_SIGNED_EXE"]
        with open(signed, "rb") as f:
            data = f.read()
        # The certificate table: data directory 4 of the optional header.
        pe = int.from_bytes(data[0x3C:0x40], "little")
        table = pe + 24 + 96 + 4 * 8
        offset, size = (int.from_bytes(data[table + i:table + i + 4], "little") for i in (0, 4))
        self.assertGreater(size, 0, "%s carries no signature" % signed)
        self.assertEqual(offset + size, len(data))

        self.attach_simulated_printer("--report", self.write_report(REPORT))
        nbq = nbq_e2e.start_nbq(exe=signed)
        started = {"process": nbq, "pid": None}
        self.addCleanup(self._end_nbq, started)
        state = nbq_e2e.drive("wait-dialog", 15000)
        self.nbq, self.nbq_pid = nbq, state["pid"]
        started["pid"] = state["pid"]
        self.assertTrue(state["get_data_enabled"])
        seen = self.drive("acquire")
        self.assertEqual(seen["state"]["status"], DONE)
        self.assertNotIn(FAILED, seen["statuses"])
        self.assertTextEqual(seen["state"]["report"], EXPECTED_REPORT)
        self.assertEqual(seen["state"]["model"], "Korvex LX-4200")
        self.assertEqual(seen["state"]["crum"], "77412009385")
