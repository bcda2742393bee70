#!/usr/bin/env python3
"""A folder of depth photos as a dataset: pictures with their depth in metres.

usage: depth_dataset.py FOLDER [OUT.png] [--no-torch]

With PyTorch installed (Debian's python3-torch) the folder feeds a torch Dataset and one batch
is drawn through a DataLoader (nothing is trained); without it, or with --no-torch, the depth
statistics of every photo are plotted into OUT.png (default: depth-stats.png). Photos that
give no distances (a plain JPEG, a broken file) are skipped with a line that says why.
"""
import logging
import pathlib
import sys
from typing import Any, Dict, List

import numpy as np

import parallaxor

SCALE = 0.25  # pictures decoded at a quarter of their size; the depth at its map's own


def load(folder: pathlib.Path) -> List[Dict[str, Any]]:
    """Every photo's picture and distances; what is skipped is logged."""
    items = []
    for item in parallaxor.iter_photos(folder, records=("picture", "distances"), scale=SCALE):
        assert isinstance(item, dict)
        items.append(item)
    return items


def with_torch(items: List[Dict[str, Any]]) -> int:
    import torch
    from torch.utils.data import DataLoader, Dataset

    class DepthPhotos(Dataset):  # type: ignore[misc]
        def __len__(self) -> int:
            return len(items)

        def __getitem__(self, i: int) -> Any:
            picture = torch.from_numpy(items[i]["picture"]).permute(2, 0, 1).float() / 255
            return picture, torch.from_numpy(items[i]["distances"])

    pictures, depths = next(iter(DataLoader(DepthPhotos(), batch_size=min(4, len(items)))))
    print(f"batch: pictures {tuple(pictures.shape)}, depth {tuple(depths.shape)} (metres)")
    return 0


def plot(items: List[Dict[str, Any]], out: pathlib.Path) -> int:
    import matplotlib

    matplotlib.use("Agg")  # files only, no display needed
    import matplotlib.pyplot as plt

    names = [pathlib.Path(item["path"]).name for item in items]
    depths = [item["distances"] for item in items]
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))
    left.boxplot([d.ravel() for d in depths], showfliers=False)
    left.set_xticks(range(1, len(names) + 1), names, rotation=45, ha="right")
    left.set_ylabel("distance (m)")
    left.set_title("depth per photo")
    right.hist(np.concatenate([d.ravel() for d in depths]), bins=64)
    right.set_xlabel("distance (m)")
    right.set_title(f"all {len(items)} photos")
    figure.tight_layout()
    figure.savefig(out, dpi=80)
    print(f"wrote {out}: {len(items)} photos, median {float(np.median(np.concatenate(depths))):.2f} m")
    return 0


def main(argv: List[str]) -> int:
    args = [a for a in argv[1:] if a != "--no-torch"]
    if len(args) not in (1, 2):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    logging.basicConfig(format="%(message)s", level=logging.WARNING)
    items = load(pathlib.Path(args[0]))
    if not items:
        print("no photo with depth in the folder", file=sys.stderr)
        return 1
    if "--no-torch" not in argv:
        try:
            import torch  # noqa: F401
        except ImportError:
            pass
        else:
            return with_torch(items)
    return plot(items, pathlib.Path(args[1] if len(args) == 2 else "depth-stats.png"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
