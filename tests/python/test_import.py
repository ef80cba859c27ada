import drelvo


def test_module_imports():
    assert drelvo.__name__ == "drelvo"
