"""company query, depart search and goods search where a case is more than
one fixed text (the fixed texts are in tests/golden/business.golden)."""

import unittest

from helpers.gateway import GatewayCase


class DepartSearch(GatewayCase):
    def test_transport_failure_after_the_dump(self):
        """No answer at all: the dump of no envelope, then the transport's
        error (its cause is the transport's own words)."""
        self.server.set_script({"rules": [], "proxy": {"refuse": 403}})
        status, out, err = self.cvl("depart", "search", "--code", "x")
        self.assertEqual((status, out), (1, "<nil>\n"))
        self.assertTrue(err.startswith("Error: 调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": "), err)


if __name__ == "__main__":
    unittest.main()
