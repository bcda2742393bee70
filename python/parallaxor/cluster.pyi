"""Types of parallaxor.cluster (the docstrings are the module's own)."""
import os
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

JOBS: Tuple[str, ...]

class _Into:
    folder: str
    root: Optional[str]
    def output(self, path: str) -> str: ...
    def __call__(self, path: str) -> Any: ...

def export_into(folder: _Path, *, root: Optional[_Path] = ..., to: str = ...,
                profile: str = ..., legacy: bool = ..., private: bool = ...) -> _Into: ...
def strip_into(folder: _Path, *, root: Optional[_Path] = ...) -> _Into: ...
def map_photos(job: Union[str, Callable[[str], Any]], paths: Union[_Path, Iterable[_Path]], *,
               workers: Optional[int] = ..., scheduler: Optional[str] = ...) -> List[Any]: ...
