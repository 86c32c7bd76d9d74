raise RuntimeError("m_raises fails")
